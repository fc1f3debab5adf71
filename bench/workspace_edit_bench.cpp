// What an edit costs on the benchmark's library (200 playlists of 100 tracks, 300 queued
// changes) at 1,000, 5,000 and 20,000 library tracks, timed from the command's call to the JSON
// text of its answer, next to a whole load_workspace_view of the same store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/page_views.h"
#include "bench_library.h"
#include "workspace/home_loading.h"
#include "workspace/home_view.h"
#include "workspace/playlist_edits.h"
#include "workspace/view_cache.h"

namespace tambolin::bench {
namespace {

// The library with its account signed in and the view loaded once, as after the page opened.
class EditBench {
 public:
  explicit EditBench(int tracks) : library_(tracks) {
    {
      auto held = lock_session(session_);
      held.value().signed_in() = library_.account();
    }
    if (!load_home(library_.app(), session_)) throw std::runtime_error("load_home");
    auto created = create_playlist(library_.app(), session_, "Banco de pruebas", {});
    bench_playlist_ = created.value()["playlist_id"].get<std::string>();
    for (int i = 0; i < 10; ++i) ten_tracks_.push_back(make_track(i)["id"].get<std::string>());
  }

  AppHandle& app() { return library_.app(); }
  Session& session() { return session_; }
  const std::string& bench_playlist() const { return bench_playlist_; }
  const std::vector<std::string>& ten_tracks() const { return ten_tracks_; }
  WorkspaceStore open() const { return library_.open(); }

  // The ids of a playlist's tracks in the current view.
  std::vector<std::string> track_ids(const std::string& playlist) {
    std::vector<std::string> ids;
    const Json home = *current_session(session_).value().home;
    for (const Json& p : home["playlists"]) {
      if (p["id"] != playlist) continue;
      for (const Json& t : p["tracks"]) ids.push_back(t["id"].get<std::string>());
    }
    return ids;
  }

 private:
  BenchLibrary library_;
  Session session_;
  std::string bench_playlist_;
  std::vector<std::string> ten_tracks_;
};

// The bench of that size, its view loaded and kept: the program keeps the view of one account,
// and each size is an account of its own, so the first edit after a change of size would
// rebuild it.
EditBench& bench_for(int tracks) {
  static std::map<int, std::unique_ptr<EditBench>> benches;
  auto& found = benches[tracks];
  if (!found) found = std::make_unique<EditBench>(tracks);
  if (!load_home(found->app(), found->session())) throw std::runtime_error("load_home");
  return *found;
}

// The reply's text, as the shell hands it to the page that holds the view before the edit.
void take_answer_text(benchmark::State& state, const Result<EditAnswer>& answer) {
  static PageViews page;
  if (!answer) {
    state.SkipWithError(answer.error().c_str());
    return;
  }
  page.page_seen("bench");
  std::string text = page.reply_text(
      "bench", CommandValue::with_view(Json{{"ok", true}, {"home", nullptr}}, "home", stamped_view(answer->home)));
  benchmark::DoNotOptimize(text);
}

void BM_LoadWorkspaceView(benchmark::State& state) {
  EditBench& bench = bench_for(static_cast<int>(state.range(0)));
  auto store = bench.open();
  for (auto _ : state) {
    auto view = load_workspace_view(store);
    if (!view || !*view) state.SkipWithError("no view");
    benchmark::DoNotOptimize(view);
  }
}

void BM_AddTenTracks(benchmark::State& state) {
  EditBench& bench = bench_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    take_answer_text(state, update_playlist_edit(bench.app(), bench.session(), bench.bench_playlist(), "add",
                                            bench.ten_tracks()));
    state.PauseTiming();
    if (!update_playlist(bench.app(), bench.session(), bench.bench_playlist(), "remove", bench.ten_tracks())) {
      state.SkipWithError("remove");
    }
    state.ResumeTiming();
  }
}

void BM_Rename(benchmark::State& state) {
  EditBench& bench = bench_for(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    take_answer_text(state, manage_playlist_edit(bench.app(), bench.session(), playlist_id(17), "rename",
                                            "Nombre " + std::to_string(++n)));
  }
}

void BM_Reorder(benchmark::State& state) {
  EditBench& bench = bench_for(static_cast<int>(state.range(0)));
  std::vector<std::string> ids = bench.track_ids(playlist_id(1));
  for (auto _ : state) {
    std::reverse(ids.begin(), ids.end());
    take_answer_text(state, update_playlist_edit(bench.app(), bench.session(), playlist_id(1), "reorder", ids));
  }
}

#define SIZES ->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)
// Writing a whole view's text, as every answer did before the text was kept by parts.
void BM_WriteWholeViewText(benchmark::State& state) {
  EditBench& bench = bench_for(static_cast<int>(state.range(0)));
  const auto view = current_session(bench.session()).value().home;
  for (auto _ : state) benchmark::DoNotOptimize(to_json_text(*view));
}

BENCHMARK(BM_LoadWorkspaceView) SIZES;
BENCHMARK(BM_WriteWholeViewText) SIZES;
BENCHMARK(BM_AddTenTracks) SIZES;
BENCHMARK(BM_Rename) SIZES;
BENCHMARK(BM_Reorder) SIZES;

}  // namespace
}  // namespace tambolin::bench
