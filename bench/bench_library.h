/*
 * Derives a whole home record from track and playlist numbers, then keeps it in a workspace store
 * inside a temporary folder. make_track supplies the library, the playlists and the tracks that
 * queued adds carry, so one id means the same track throughout. The operations pick their
 * playlists and track ids out of the finished record, so make_home has to run before
 * make_operation. Only the folder name and the operation ids are random, which keeps the data
 * equal between runs. insert_operation hands a failure back as a Status, while BenchLibrary turns
 * it into an exception.
 */
#pragma once
// The library the workspace benchmarks run on: `library_tracks` service tracks, 200 custom
// playlists of 100 tracks each, and a mix of queued edits (adds, removals, reorders, renames
// and new playlists). Header-only so that every benchmark builds the same library.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/json.h"
#include "core/uuid.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "workspace/operation.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/workspace_store.h"

namespace tambolin::bench {

inline constexpr int kPlaylists = 200;
inline constexpr int kTracksPerPlaylist = 100;
inline constexpr int kQueuedOperations = 300;

// Depends on n alone, so equal numbers give equal tracks. For n = 7 the id is TR-100007, the genre
// Salsa (7 % 3 is 1), the duration 187 and the bpm 97.
inline Json make_track(int n) {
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

inline std::string playlist_id(int p) { return "PL-" + std::to_string(p); }

// library_tracks must be above 0, because the playlists pick their tracks modulo that count.
inline Json make_home(int library_tracks) {
  Json home = Json::object();
  home["ok"] = true;
  home["display_name"] = "Ana";
  home["email"] = "ana@example.com";
  Json library = Json::array();
  for (int i = 0; i < library_tracks; ++i) library.push_back(make_track(i));
  Json playlists = Json::array();
  for (int p = 0; p < kPlaylists; ++p) {
    Json tracks = Json::array();
    for (int k = 0; k < kTracksPerPlaylist; ++k) {
      // Spreads a playlist over the library in fixed steps: with 1000 tracks, p = 2 and k = 3 give
      // 74 + 39 = 113. The largest sum is 199 * 37 + 99 * 13 = 8650, so a bigger library also has
      // tracks that no playlist holds.
      tracks.push_back(library[static_cast<std::size_t>((p * 37 + k * 13) % library_tracks)]);
    }
    playlists.push_back({{"id", playlist_id(p)}, {"name", "Lista " + std::to_string(p)},
                         {"type", "custom"}, {"tracks", std::move(tracks)},
                         {"pads", {"", "", "", "", "", ""}}});
  }
  home["playlists"] = std::move(playlists);
  // The playlists copied their tracks out of library, so it may be moved from only once they are
  // built.
  home["library_tracks"] = std::move(library);
  home["imported_tracks"] = Json::array();
  home["pad_catalog"] = Json::array();
  for (int i = 0; i < 60; ++i) {
    home["pad_catalog"].push_back({{"id", "PAD-" + std::to_string(i)}, {"title", "Pad"}, {"type", "fx"}});
  }
  return home;
}

// A mix of the kinds a user makes: adds, removals, reorders, renames and new playlists.
inline Operation make_operation(int n, const Json& home) {
  // 7 and 200 share no factor, so 200 consecutive n reach each playlist once. n and n + 200 agree
  // in both playlist and kind: 1 and 201 both remove from PL-7.
  const auto index = static_cast<std::size_t>((n * 7) % kPlaylists);
  const std::string playlist = playlist_id(static_cast<int>(index));
  const Json& tracks = home["playlists"][index]["tracks"];
  Operation op{new_uuid_v4(), "", playlist, Json::object()};
  switch (n % 5) {
    case 0:
      op.kind = "add";
      op.payload = {{"tracks", {make_track(n + 7)}}, {"item_ids", {make_track(n + 7)["id"]}}};
      break;
    case 1:
      op.kind = "remove";
      // Needs a playlist of at least ten tracks. For n = 1 in a library of 1000 these are tracks
      // 259 + 39 = 298 and 259 + 117 = 376.
      op.payload = {{"tracks", Json::array()}, {"item_ids", {tracks[3]["id"], tracks[9]["id"]}}};
      break;
    case 2: {
      op.kind = "reorder";
      Json ids = Json::array();
      // The test comes before the decrement, so the unsigned index runs from the last track down
      // to 0, and an empty list gives no pass.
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
      // Replaces the playlist picked above with an id that make_home never produces, so the
      // creation names a playlist the snapshot lacks.
      op.playlist_id = "PL-W-" + std::to_string(n);
      op.payload = {{"name", "Nueva"}, {"tracks", {make_track(n)}}, {"item_ids", {make_track(n)["id"]}}};
      break;
  }
  return op;
}

// Inserting directly keeps the set-up short; queuing through the commands would publish a view
// per operation.
inline Status insert_operation(WorkspaceStore& store, const Operation& op) {
  auto sealed = seal_record(store, operation_to_json(op));
  if (!sealed) return fail(sealed.error());
  // With OR IGNORE, SQLite skips a row that breaks a uniqueness rule and reports no error.
  auto inserted = execute_statement(store, "INSERT OR IGNORE INTO outbox(id,data) VALUES(?1,?2)",
                                    {std::string_view(op.id), ByteView(*sealed)});
  if (!inserted) return fail(inserted.error());
  return ok();
}

// A temporary application data folder holding one account's store with the library saved as
// its snapshot and `queued` operations in its outbox.
class BenchLibrary {
 public:
  explicit BenchLibrary(int library_tracks, int queued = kQueuedOperations)
      : folder_(std::filesystem::temp_directory_path() / ("tambolin-bench-" + new_uuid_v4())),
        home_(make_home(library_tracks)) {
    std::filesystem::create_directories(folder_);
    app_.folders = std::make_shared<FixedAppFolders>(folder_);
    account_.email = "ana@example.com";
    account_.id_token = "token";
    // The key is fixed and stays in account_, so open() later uses the one this constructor sealed
    // with.
    account_.key.fill(5);
    auto store = open_workspace(app_, account_);
    if (!store) throw std::runtime_error(store.error());
    // Has to come before the read of the snapshot row below, which fetches the sealed form of what
    // is saved here.
    if (!save_snapshot(*store, home_)) throw std::runtime_error("snapshot");
    requeue(*store, queued);
    auto sealed = read_single_blob(*store, "SELECT data FROM snapshot WHERE id=1");
    sealed_snapshot_ = std::move(sealed.value().value());
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. Stores
  // from open() should be gone by then, as their folder is deleted.
  ~BenchLibrary() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // A copy would share folder_, and the first of the two to be destroyed would delete it under the
  // other.
  BenchLibrary(const BenchLibrary&) = delete;
  BenchLibrary& operator=(const BenchLibrary&) = delete;

  // Empties the outbox and queues `count` fresh operations of the mix.
  void requeue(WorkspaceStore& store, int count) const {
    if (!execute_statement(store, "DELETE FROM outbox", {})) throw std::runtime_error("outbox");
    // Numbering restarts at 0, so each call queues the same kinds for the same playlists, under
    // new ids.
    for (int n = 0; n < count; ++n) {
      if (auto queued = insert_operation(store, make_operation(n, home_)); !queued) {
        throw std::runtime_error(queued.error());
      }
    }
  }

  WorkspaceStore open() const { return std::move(open_workspace(app_, account_).value()); }
  // The accessors that return references lend out members, so the library must outlive their use.
  const Bytes& sealed_snapshot() const { return sealed_snapshot_; }
  const Key& key() const { return account_.key; }
  const Json& home() const { return home_; }
  AppHandle& app() { return app_; }
  const SignedInSession& account() const { return account_; }

 private:
  std::filesystem::path folder_;
  Json home_;
  AppHandle app_;
  SignedInSession account_;
  Bytes sealed_snapshot_;
};

}  // namespace tambolin::bench
