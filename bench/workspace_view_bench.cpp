// How long a home view takes to build from the store, against the floor of opening, reading
// and writing the sealed snapshot alone. Library: 5,000 tracks, 200 playlists of 100 tracks,
// 300 queued operations.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/aes_gcm.h"
#include "core/uuid.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "workspace/home_view.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

constexpr int kLibraryTracks = 5000;
constexpr int kPlaylists = 200;
constexpr int kTracksPerPlaylist = 100;
constexpr int kQueuedOperations = 300;

Json make_track(int n) {
  const std::string id = "TR-" + std::to_string(100000 + n);
  Json t = Json::object();
  t["id"] = id;
  t["title"] = "Canción número " + std::to_string(n);
  t["artist"] = "Artista " + std::to_string(n % 300);
  t["genre"] = n % 3 == 0 ? "Cumbia" : (n % 3 == 1 ? "Salsa" : "Rock");
  t["duration_seconds"] = 180 + n % 120;
  t["cover_url"] = "https://cdn.example.com/covers/" + id + ".webp";
  t["lyrics"] = "";
  t["audio_url"] = "https://api.example.com/api/stream-pro-track.php?item_id=" + id;
  t["stream_requires_auth"] = true;
  t["source"] = "service";
  t["can_add_to_playlist"] = true;
  t["bpm"] = 90 + n % 60;
  return t;
}

Json make_home() {
  Json home = Json::object();
  home["ok"] = true;
  home["display_name"] = "Ana";
  home["email"] = "ana@example.com";
  Json library = Json::array();
  for (int i = 0; i < kLibraryTracks; ++i) library.push_back(make_track(i));
  Json playlists = Json::array();
  for (int p = 0; p < kPlaylists; ++p) {
    Json tracks = Json::array();
    for (int k = 0; k < kTracksPerPlaylist; ++k) tracks.push_back(library[static_cast<std::size_t>((p * 37 + k * 13) % kLibraryTracks)]);
    playlists.push_back({{"id", "PL-" + std::to_string(p)}, {"name", "Lista " + std::to_string(p)},
                         {"type", "custom"}, {"tracks", std::move(tracks)},
                         {"pads", {"", "", "", "", "", ""}}});
  }
  home["playlists"] = std::move(playlists);
  home["library_tracks"] = std::move(library);
  home["imported_tracks"] = Json::array();
  home["pad_catalog"] = Json::array();
  for (int i = 0; i < 60; ++i) {
    home["pad_catalog"].push_back({{"id", "PAD-" + std::to_string(i)}, {"title", "Pad"}, {"type", "fx"}});
  }
  return home;
}

// A mix of the kinds a user makes: adds, removals, reorders, renames and new playlists.
Operation make_operation(int n, const Json& home) {
  const std::string playlist = "PL-" + std::to_string((n * 7) % kPlaylists);
  const Json& tracks = home["playlists"][static_cast<std::size_t>((n * 7) % kPlaylists)]["tracks"];
  Operation op{new_uuid_v4(), "", playlist, Json::object()};
  switch (n % 5) {
    case 0:
      op.kind = "add";
      op.payload = {{"tracks", {make_track(n + 7)}}, {"item_ids", {make_track(n + 7)["id"]}}};
      break;
    case 1:
      op.kind = "remove";
      op.payload = {{"tracks", Json::array()}, {"item_ids", {tracks[3]["id"], tracks[9]["id"]}}};
      break;
    case 2: {
      op.kind = "reorder";
      Json ids = Json::array();
      for (std::size_t i = tracks.size(); i-- > 0;) ids.push_back(tracks[i]["id"]);
      op.payload = {{"tracks", Json::array()}, {"item_ids", std::move(ids)}};
      break;
    }
    case 3:
      op.kind = "rename";
      op.payload = {{"name", "Renombrada " + std::to_string(n)}};
      break;
    default:
      op.kind = "create";
      op.playlist_id = "PL-W-" + std::to_string(n);
      op.payload = {{"name", "Nueva"}, {"tracks", {make_track(n)}}, {"item_ids", {make_track(n)["id"]}}};
      break;
  }
  return op;
}

// Inserting directly keeps the set-up short; queue_operation_row would rebuild the view
// twice per operation.
Status insert_operation(WorkspaceStore& store, const Operation& op) {
  auto sealed = seal_record(store, operation_to_json(op));
  if (!sealed) return fail(sealed.error());
  auto inserted = execute_statement(store, "INSERT OR IGNORE INTO outbox(id,data) VALUES(?1,?2)",
                                    {std::string_view(op.id), ByteView(*sealed)});
  if (!inserted) return fail(inserted.error());
  return ok();
}

class Library {
 public:
  Library() : folder_(std::filesystem::temp_directory_path() / ("tambolin-bench-" + new_uuid_v4())) {
    std::filesystem::create_directories(folder_);
    app_.folders = std::make_shared<FixedAppFolders>(folder_);
    account_.email = "ana@example.com";
    account_.id_token = "token";
    account_.key.fill(5);
    auto store = open_workspace(app_, account_);
    if (!store) throw std::runtime_error(store.error());
    const Json home = make_home();
    if (!save_snapshot(*store, home)) throw std::runtime_error("snapshot");
    for (int n = 0; n < kQueuedOperations; ++n) {
      if (auto queued = insert_operation(*store, make_operation(n, home)); !queued) {
        throw std::runtime_error(queued.error());
      }
    }
    auto sealed = read_single_blob(*store, "SELECT data FROM snapshot WHERE id=1");
    sealed_snapshot_ = std::move(sealed.value().value());
  }
  ~Library() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  WorkspaceStore open() const { return std::move(open_workspace(app_, account_).value()); }
  const Bytes& sealed_snapshot() const { return sealed_snapshot_; }
  const Key& key() const { return account_.key; }

 private:
  std::filesystem::path folder_;
  AppHandle app_;
  SignedInSession account_;
  Bytes sealed_snapshot_;
};

const Library& library() {
  static const Library instance;
  return instance;
}

void BM_LoadWorkspaceView(benchmark::State& state) {
  auto store = library().open();
  for (auto _ : state) {
    auto view = load_workspace_view(store);
    if (!view || !*view) state.SkipWithError("no view");
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_LoadWorkspaceView)->Unit(benchmark::kMillisecond);

void BM_LoadWorkspaceViewAndWriteJson(benchmark::State& state) {
  auto store = library().open();
  for (auto _ : state) {
    auto view = load_workspace_view(store);
    if (!view || !*view) state.SkipWithError("no view");
    auto text = to_json_text(**view);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_LoadWorkspaceViewAndWriteJson)->Unit(benchmark::kMillisecond);

// The floor: open the sealed snapshot, parse it, write it back as JSON.
void BM_FloorOpenParseWrite(benchmark::State& state) {
  const Library& lib = library();
  for (auto _ : state) {
    auto plain = open_sealed(lib.key(), lib.sealed_snapshot());
    if (!plain) state.SkipWithError("open");
    Json home = Json::parse(plain->begin(), plain->end());
    auto text = to_json_text(home);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FloorOpenParseWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambolin
