/*
 * Marks each imported track in a home view with whether its MP3 copy is on disk, and builds the
 * path of such a copy. apply_local_availability walks the track lists and sends each element
 * through set_each, set_local_availability and copy_exists, which share one ImportsFolderOnce.
 * JSON of an unexpected type is skipped or counted as unavailable. availability_values_added uses
 * the same source test and flag list, so its count matches what the pass adds.
 */
#include "library/local_availability.h"

#include <optional>
#include <system_error>

#include "library/account_folders.h"
#include "library/local_id.h"

namespace tambolin {
namespace {

constexpr const char* kLocalSource = "windows_local";

// Joins the id unchecked; both callers test is_local_id first.
std::filesystem::path copy_in(const std::filesystem::path& folder, std::string_view id) {
  return folder / (std::string(id) + ".mp3");
}

// The account's imports folder, looked up once per pass and only when a local track needs it.
class ImportsFolderOnce {
 public:
  ImportsFolderOnce(const AppHandle& app, std::string_view email) : app_(app), email_(email) {}
  const Result<std::filesystem::path>& get() {
    // A failure is kept too, so a pass over 500 tracks with an unusable folder tries to prepare it
    // once, not 500 times.
    if (!folder_) folder_ = imports_folder(app_, email_);
    return *folder_;
  }

 private:
  const AppHandle& app_;
  // Only a view: the session's e-mail must outlive this object.
  std::string_view email_;
  std::optional<Result<std::filesystem::path>> folder_;
};

bool copy_exists(ImportsFolderOnce& folder, const Json& id) {
  // Only an id of the local form ever becomes part of a path, so a service id such as "../x"
  // can never point outside the imports folder.
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  if (!is_local_id(text)) return false;
  const auto& path = folder.get();
  if (!path) return false;
  std::error_code ec;
  // The overload with ec does not throw; an error while checking gives false.
  return std::filesystem::is_regular_file(copy_in(*path, text), ec);
}

// Shared by the setter and the counter, so a flag added here changes both.
constexpr const char* kFlags[] = {"available_app", "can_play_full", "can_add_to_playlist", "local_available"};

bool is_local_track(const Json& track) {
  if (!track.is_object()) return false;
  const auto source = track.find("source");
  return source != track.end() && source->is_string() && source->get_ref<const std::string&>() == kLocalSource;
}

void set_local_availability(ImportsFolderOnce& folder, Json& track) {
  if (!is_local_track(track)) return;
  const auto id = track.find("id");
  // A local track without an id still gets its flags, all false.
  const bool available = id != track.end() && copy_exists(folder, *id);
  // Overwrites a flag that came with the track and inserts one that is missing.
  for (const char* flag : kFlags) track[flag] = available;
}

void set_each(ImportsFolderOnce& folder, Json& tracks) {
  if (!tracks.is_array()) return;
  for (Json& track : tracks) set_local_availability(folder, track);
}

}  // namespace

Result<std::filesystem::path> local_track_path(const AppHandle& app, std::string_view email,
                                               std::string_view id) {
  if (!is_local_id(id)) return fail(kInvalidTrack);
  auto folder = imports_folder(app, email);
  if (!folder) return fail(folder.error());
  return copy_in(*folder, id);
}

void apply_local_availability(const AppHandle& app, const SignedInSession& session, Json& view) {
  if (!view.is_object()) return;
  ImportsFolderOnce folder(app, session.email);
  if (auto imported = view.find("imported_tracks"); imported != view.end()) {
    set_each(folder, *imported);
  }
  if (auto playlists = view.find("playlists"); playlists != view.end() && playlists->is_array()) {
    for (Json& playlist : *playlists) {
      // One malformed playlist does not keep the others from being updated.
      if (!playlist.is_object()) continue;
      if (auto tracks = playlist.find("tracks"); tracks != playlist.end())
        set_each(folder, *tracks);
    }
  }
}

std::size_t availability_values_added(const Json& track) {
  if (!is_local_track(track)) return 0;
  std::size_t added = 0;
  for (const char* flag : kFlags) {
    // One for the name and one for the value: a local track that already has `can_play_full` lacks
    // three flags and counts 6.
    if (!track.contains(flag)) added += 2;
  }
  return added;
}

}  // namespace tambolin
