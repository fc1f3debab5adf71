/*
 * Applies one operation to a home record in place, choosing the rule by the operation's kind. The
 * import kinds work on the top-level "imported_tracks", and removing an import also reaches into
 * the playlists; the other kinds need an existing "playlists" array. Helpers hand on pointers and
 * references into the record, so a change made deep inside needs no writing back. Operations build
 * on each other, so they must be applied in the order they were queued: an add that comes before
 * its playlist's create finds no target and is lost.
 */
#include "workspace/apply_operation.h"

#include <string>

#include "workspace/apply_operation_lists.h"
#include "workspace/json_equality.h"

namespace tambolin {
namespace {

using apply_detail::append_new_by_id;
using apply_detail::payload_member;
using apply_detail::reordered_tracks;

bool playlist_matches(const Json& playlist, const std::string& playlist_id) {
  if (!playlist.is_object()) return false;
  const auto id = playlist.find("id");
  return id != playlist.end() && id->is_string() &&
         id->get_ref<const std::string&>() == playlist_id;
}

// Points into the object itself, so writing through the result changes the record; null when there
// is no such member or `object` is not an object.
Json* member_of(Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

void apply_import(Json& home, const Operation& op) {
  Json* imported = member_of(home, "imported_tracks");
  // An import creates the list when it is missing and replaces a value of another type. The
  // pointer is then looked up again, because it was null or has to show the new array.
  if (imported == nullptr || !imported->is_array()) {
    home["imported_tracks"] = Json::array();
    imported = member_of(home, "imported_tracks");
  }
  append_new_by_id(*imported, payload_member(op.payload, "tracks"));
}

void apply_delete_import(Json& home, const Operation& op) {
  // The payload names a single id; wrapping it in an array lets the same list rule serve both the
  // imported tracks and each playlist.
  const Json listed = Json::array({payload_member(op.payload, "item_id")});
  if (Json* imported = member_of(home, "imported_tracks")) remove_listed_tracks(*imported, listed);
  Json* playlists = member_of(home, "playlists");
  if (playlists == nullptr || !playlists->is_array()) return;
  for (Json& playlist : *playlists) {
    if (Json* tracks = member_of(playlist, "tracks")) remove_listed_tracks(*tracks, listed);
  }
}

// A playlist id already present makes this a no-op, so applying the same create twice neither
// duplicates the playlist nor resets its tracks. A new playlist goes to the front of the list.
void apply_create(Json& playlists, const Operation& op) {
  for (const Json& playlist : playlists) {
    if (playlist_matches(playlist, op.playlist_id)) return;
  }
  Json created = Json::object();
  created["id"] = op.playlist_id;
  created["name"] = payload_member(op.payload, "name");
  created["type"] = "custom";
  created["tracks"] = payload_member(op.payload, "tracks");
  created["pads"] = Json::array({"", "", "", "", "", ""});
  playlists.insert(playlists.begin(), std::move(created));
}

void apply_delete(Json& playlists, const Operation& op) {
  // get_ref throws on a value that is not an array; apply_operation has checked the type before
  // calling.
  auto& list = playlists.get_ref<Json::array_t&>();
  std::erase_if(list, [&](const Json& playlist) { return playlist_matches(playlist, op.playlist_id); });
}

void apply_to_tracks(Json& tracks, const Operation& op) {
  if (op.kind == operation_kind::kAdd || op.kind == operation_kind::kAddLocal) {
    append_new_by_id(tracks, payload_member(op.payload, "tracks"));
  } else if (op.kind == operation_kind::kRemove) {
    remove_listed_tracks(tracks, payload_member(op.payload, "item_ids"));
  } else if (op.kind == operation_kind::kReorder) {
    // reordered_tracks moves elements out of `tracks`, so its result has to replace the list.
    tracks = reordered_tracks(tracks, payload_member(op.payload, "item_ids"));
  }
}

void apply_to_playlist(Json& playlists, const Operation& op) {
  Json* target = nullptr;
  for (Json& playlist : playlists) {
    if (playlist_matches(playlist, op.playlist_id)) {
      target = &playlist;
      break;
    }
  }
  // The playlist may have been removed by an earlier delete; the change is then dropped silently.
  if (target == nullptr) return;
  // Handled before the track list is looked up, so a playlist without a usable "tracks" can still
  // be renamed.
  if (op.kind == operation_kind::kRename) {
    (*target)["name"] = payload_member(op.payload, "name");
    return;
  }
  Json* tracks = member_of(*target, "tracks");
  if (tracks == nullptr || !tracks->is_array()) return;
  apply_to_tracks(*tracks, op);
}

bool is_playlist_track_kind(const std::string& kind) {
  return kind == operation_kind::kRename || kind == operation_kind::kAdd ||
         kind == operation_kind::kAddLocal || kind == operation_kind::kRemove ||
         kind == operation_kind::kReorder;
}

}  // namespace

void apply_operation(Json& home, const Operation& op) {
  if (!home.is_object()) return;
  if (op.kind == operation_kind::kImport) return apply_import(home, op);
  if (op.kind == operation_kind::kDeleteImport) return apply_delete_import(home, op);

  // Checked only after the import kinds, which still take effect in a record without playlists.
  Json* playlists = member_of(home, "playlists");
  if (playlists == nullptr || !playlists->is_array()) return;
  if (op.kind == operation_kind::kCreate) return apply_create(*playlists, op);
  if (op.kind == operation_kind::kDelete) return apply_delete(*playlists, op);
  // A kind not known here leaves the record unchanged.
  if (is_playlist_track_kind(op.kind)) apply_to_playlist(*playlists, op);
}

}  // namespace tambolin
