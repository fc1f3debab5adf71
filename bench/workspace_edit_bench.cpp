// What an edit costs the backend on its whole road to the page, on the benchmark's library (200
// playlists of 100 tracks) at 1,000, 5,000 and 20,000 library tracks: from the page's call,
// through the dispatcher and the command's body (checks, the queued change stored, the kept view
// changed and published), to the text of the reply that the shell hands to the web view, written
// against the view the page holds. The edits are the page's: a track added to the first
// playlist (of 99 tracks), the playlist renamed, its first two tracks swapped, its first track
// removed.
//
// The state of every timed edit: the library loaded and its view held by the page; before it,
// as after each edit in the page, a sync: the service took the queued changes and its fresh
// record became the snapshot (written as a sync's end writes it, through the kept view), and
// the page got the sync's reply. Each benchmark starts on a library of its own, warmed by three
// untimed rounds, with the allocator set up as the program sets it at start. Run each in a process
// of its own to keep one from inheriting what another left (see the README's performance
// section).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/page_views.h"
#include "bench_library.h"
#include "bench_smoke.h"
#include "platform/memory_release.h"
#include "workspace/home_loading.h"
#include "workspace/home_view.h"
#include "workspace/sealed_record.h"
#include "workspace/view_cache.h"

namespace tambolin::bench {
namespace {

constexpr const char* kPage = "bench-page";
const std::string kEdited = playlist_id(0);  // the page edits the playlist it shows first

// One library signed in, its view loaded and held by a page; edits go the page's way.
class EditRoad {
 public:
  explicit EditRoad(int tracks) : library_((limit_kept_free_memory(), tracks), /*queued=*/0) {
    {
      auto held = lock_session(session_);
      held.value().signed_in() = library_.account();
    }
    page_.page_seen(kPage);
    if (call("load_home", Json::object()) == 0) throw std::runtime_error("load_home");
    // 99 tracks, so that one more fits.
    Json first = Json::array({edited_tracks().front()});
    if (call("update_playlist", Json{{"playlistId", kEdited}, {"action", "remove"}, {"itemIds", first}}) == 0) {
      throw std::runtime_error("remove");
    }
    sync();
  }

  // One command as the page calls it, to the text of its reply; the reply's size, 0 on failure.
  // The edits run in place and answer before dispatch returns; a task is waited for.
  std::size_t call(const std::string& command, Json args) {
    std::promise<std::size_t> size;
    CommandCall call{command, std::move(args), [&](Result<CommandValue> result) {
                       const std::string text = page_.reply_text(kPage, result);
                       benchmark::DoNotOptimize(text.data());
                       size.set_value(result ? text.size() : 0);
                     }};
    if (!dispatch_command(library_.app(), session_, runtime_, std::move(call))) return 0;
    return size.get_future().get();
  }

  // What the page's sync after an edit leaves: the service took the queued changes (the sync's
  // connection drops them from the queue), its fresh record is stored as the snapshot through the
  // kept view, the page gets the sync's reply, a copy of the published view, and the memory the
  // sync freed goes back to the system.
  void sync() {
    Json record = *current_session(session_).value().home;
    record.erase("sync");
    record.erase("offline_mode");
    {
      auto store = library_.open();
      if (!execute_statement(store, "DELETE FROM outbox", {})) throw std::runtime_error("outbox");
    }
    const SignedInSession now = current_session(session_).value();
    auto sealed = seal_json(now.key, record);
    if (!sealed) throw std::runtime_error(sealed.error());
    auto published = store_fetched_home(library_.app(), session_, now, std::move(record), *sealed,
                                        /*offline=*/false);
    if (!published) throw std::runtime_error(published.error());
    std::string text = page_.reply_text(kPage, CommandValue::view(stamped_view(Json(**published))));
    benchmark::DoNotOptimize(text);
    published = fail(std::string());
    release_free_memory();  // as the sync's command does before it answers
  }

  // The ids of the edited playlist's tracks, in order.
  std::vector<std::string> edited_tracks() {
    const SignedInSession now = current_session(session_).value();
    for (const Json& playlist : (*now.home)["playlists"]) {
      if (playlist["id"] != kEdited) continue;
      std::vector<std::string> ids;
      for (const Json& track : playlist["tracks"]) ids.push_back(track["id"].get<std::string>());
      return ids;
    }
    throw std::runtime_error("no edited playlist");
  }

  // A library track the edited playlist does not hold.
  std::string track_not_held() {
    const std::vector<std::string> held = edited_tracks();
    for (const Json& track : library_.home()["library_tracks"]) {
      const std::string id = track["id"].get<std::string>();
      if (std::find(held.begin(), held.end(), id) == held.end()) return id;
    }
    throw std::runtime_error("every track held");
  }

  Session& session() { return session_; }
  WorkspaceStore open() const { return library_.open(); }

 private:
  BenchLibrary library_;
  Session session_;
  TaskRuntime runtime_;
  PageViews page_;
};

Json update(const std::string& action, std::vector<std::string> ids) {
  Json list = Json::array();
  for (std::string& id : ids) list.push_back(std::move(id));
  return Json{{"playlistId", kEdited}, {"action", action}, {"itemIds", std::move(list)}};
}

// One kind of edit: the timed call, then what puts the playlist back, untimed, each followed by
// the page's sync.
struct EditKind {
  // The command and its arguments for the timed edit, given the road and the round's number.
  std::function<std::pair<std::string, Json>(EditRoad&, int)> timed;
  // Puts the playlist back to 99 tracks, or nothing.
  std::function<void(EditRoad&, const Json& timed_args)> restore;
};

EditKind add_kind() {
  return {[](EditRoad& road, int) { return std::pair{std::string("update_playlist"), update("add", {road.track_not_held()})}; },
          [](EditRoad& road, const Json& args) {
            road.sync();
            road.call("update_playlist", update("remove", {args["itemIds"][0].get<std::string>()}));
          }};
}

EditKind rename_kind() {
  return {[](EditRoad&, int round) {
            return std::pair{std::string("manage_playlist"),
                             Json{{"playlistId", kEdited}, {"action", "rename"}, {"name", "Lista " + std::to_string(round)}}};
          },
          nullptr};
}

EditKind reorder_kind() {
  return {[](EditRoad& road, int) {
            std::vector<std::string> ids = road.edited_tracks();
            std::swap(ids[0], ids[1]);
            return std::pair{std::string("update_playlist"), update("reorder", std::move(ids))};
          },
          nullptr};
}

EditKind remove_kind() {
  return {[](EditRoad& road, int) { return std::pair{std::string("update_playlist"), update("remove", {road.edited_tracks()[0]})}; },
          [](EditRoad& road, const Json& args) {
            road.sync();
            road.call("update_playlist", update("add", {args["itemIds"][0].get<std::string>()}));
          }};
}

void run_edits(benchmark::State& state, const EditKind& kind) {
  EditRoad road(static_cast<int>(state.range(0)));
  int round = 0;
  const auto untimed_round = [&](const Json& args) {
    if (kind.restore) kind.restore(road, args);
    road.sync();
  };
  for (int warm = 0; warm < 3; ++warm) {
    auto [command, args] = kind.timed(road, ++round);
    if (road.call(command, args) == 0) throw std::runtime_error("edit");
    untimed_round(args);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto [command, args] = kind.timed(road, ++round);
    state.ResumeTiming();
    bytes = road.call(command, args);
    state.PauseTiming();
    if (bytes == 0) state.SkipWithError("the edit failed");
    untimed_round(args);
    state.ResumeTiming();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_Add(benchmark::State& state) { run_edits(state, add_kind()); }
void BM_Rename(benchmark::State& state) { run_edits(state, rename_kind()); }
void BM_Reorder(benchmark::State& state) { run_edits(state, reorder_kind()); }
void BM_Remove(benchmark::State& state) { run_edits(state, remove_kind()); }

// For scale: a whole view built from the store, and its JSON text, which every answer wrote and
// the page parsed before answers carried only what changed.
void BM_LoadWorkspaceView(benchmark::State& state) {
  EditRoad road(static_cast<int>(state.range(0)));
  auto store = road.open();
  for (auto _ : state) {
    auto view = load_workspace_view(store);
    if (!view || !*view) state.SkipWithError("no view");
    benchmark::DoNotOptimize(view);
  }
}

void BM_WriteWholeViewText(benchmark::State& state) {
  EditRoad road(static_cast<int>(state.range(0)));
  const auto view = current_session(road.session()).value().home;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = to_json_text(*view);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

// The reply that carries a whole view (a page's first load, or a page that holds none), as the
// shell writes it, against BM_WriteWholeViewText.
void BM_WholeViewReply(benchmark::State& state) {
  EditRoad road(static_cast<int>(state.range(0)));
  const StampedView view = stamped_view(current_session(road.session()).value().home.shared());
  PageViews views;
  std::size_t bytes = 0;
  int page = 0;
  for (auto _ : state) {
    state.PauseTiming();
    views.page_seen("page-" + std::to_string(++page));  // holds nothing yet
    state.ResumeTiming();
    std::string text = views.reply_text("page-" + std::to_string(page), CommandValue::view(view));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

#define SIZES ->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()
// A fixed count: each timed edit brings an untimed sync many times its cost.
#define EDITS SIZES->Iterations(iterations(20))
BENCHMARK(BM_Add) EDITS;
BENCHMARK(BM_Rename) EDITS;
BENCHMARK(BM_Reorder) EDITS;
BENCHMARK(BM_Remove) EDITS;
BENCHMARK(BM_LoadWorkspaceView) SIZES;
BENCHMARK(BM_WriteWholeViewText) SIZES;
BENCHMARK(BM_WholeViewReply) SIZES;

}  // namespace
}  // namespace tambolin::bench
