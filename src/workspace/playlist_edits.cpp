/*
 * Turns playlist edits into queued operations. An edit checks its arguments, takes the current
 * session, requires the local home view, checks the request against that view and then queues up
 * to two operations; its answer carries the view that the last queuing returned. Service tracks
 * and local tracks travel in separate operations, so creating or adding with a mixed selection
 * queues two. The _edit functions pass the view on by shared pointer, while create_playlist,
 * update_playlist and manage_playlist wrap them and copy it into a JSON reply.
 */
#include "workspace/playlist_edits.h"

#include <algorithm>
#include <set>
#include <utility>

#include "library/local_id.h"
#include "core/unicode_trim.h"
#include "core/uuid.h"
#include "workspace/home_view.h"
#include "workspace/operation.h"
#include "workspace/queue_operation.h"

namespace tambolin {
namespace {

// The flag must be a JSON true: a missing flag, the number 1 or the text "true" makes the track
// not addable.
bool is_addable(const Json& candidate, std::string_view id) {
  if (!candidate.is_object()) return false;
  const auto found_id = candidate.find("id");
  if (found_id == candidate.end() || !found_id->is_string() || found_id->get_ref<const std::string&>() != id) {
    return false;
  }
  const auto flag = candidate.find("can_add_to_playlist");
  return flag != candidate.end() && flag->is_boolean() && flag->get<bool>();
}

// A service track gets the program's own streaming address; an imported one stays as it is.
Json track_copy(const Settings& settings, const Json& track, const std::string& id) {
  // The track belongs to the shared, constant view, so the changes go into a copy.
  Json copy = track;
  if (!is_local_id(id)) {
    copy["stream_requires_auth"] = true;
    copy["audio_url"] = settings.api_base + "/stream-pro-track.php?item_id=" + id;
  }
  return copy;
}

// Judges by the track's source member, not by its id as is_local_id does.
bool is_windows_local(const Json& track) {
  const auto source = track.find("source");
  return source != track.end() && source->is_string() && source->get_ref<const std::string&>() == "windows_local";
}

// 100 ids pass and 101 fail. An empty list passes too, and repeated ids are not looked for here.
bool valid_ids(const std::vector<std::string>& ids) {
  return ids.size() <= kMaxPlaylistTracks && std::all_of(ids.begin(), ids.end(), [](const std::string& id) {
           return is_valid_item_id(id);
         });
}

// For the edits that make no new playlist, so the answer has no playlist_id.
EditAnswer edit_result(const SharedJson& home) { return EditAnswer{home, std::nullopt}; }


// The static null stands in for missing playlists, so there is something to refer to; it is not an
// array, and find_custom_playlist therefore finds nothing in it. Otherwise the reference leads
// into the view, which must outlive it.
const Json& playlists_of(const Json& view) {
  static const Json none;
  if (!view.is_object()) return none;
  const auto found = view.find("playlists");
  return found == view.end() ? none : *found;
}

// The text ids of the playlist's tracks.
std::set<std::string> track_ids(const Json& tracks) {
  std::set<std::string> ids;
  for (const Json& track : tracks) {
    if (!track.is_object()) continue;
    const auto id = track.find("id");
    if (id != track.end() && id->is_string()) ids.insert(id->get<std::string>());
  }
  return ids;
}

Json text_list(const std::vector<std::string>& ids) {
  Json list = Json::array();
  for (const std::string& id : ids) list.push_back(id);
  return list;
}

// Both checks, that each id is addable and that the playlist has room, come before the first
// operation is queued, so a refused request leaves nothing behind.
Result<EditAnswer> add_tracks(const AppHandle& app, Session& session, const SignedInSession& copy,
                        const SharedJson& view, const Json& playlist, const std::string& playlist_id,
                        const std::vector<std::string>& item_ids) {
  auto copies = select_addable_tracks(app.settings, *view, item_ids);
  if (!copies) return fail(copies.error());
  const auto tracks = playlist.find("tracks");
  if (tracks == playlist.end() || !tracks->is_array()) return fail(kInvalidPlaylist);

  // Ids already in the playlist go into the operation but take no place.
  const std::set<std::string> present = track_ids(*tracks);
  // An absent id that is repeated in the request counts each time. With 98 tracks in the playlist,
  // three different ids of which one is present make 2 + 98 = 100 and pass, while three absent
  // ones make 101 and fail.
  const auto new_ids = static_cast<std::size_t>(std::count_if(
      item_ids.begin(), item_ids.end(), [&](const std::string& id) { return !present.contains(id); }));
  if (new_ids + tracks->size() > kMaxPlaylistTracks) return fail(kPlaylistFull);

  // Starts as the unedited view, which is also the answer to an empty id list, since neither pass
  // below then queues anything.
  SharedJson home = view;
  // The first pass takes the service ids and the second the local ones. Each keeps the request's
  // order, and a group without ids queues no operation.
  for (const bool local : {false, true}) {
    Json ids = Json::array();
    Json chosen = Json::array();
    for (const std::string& id : item_ids) {
      if (is_local_id(id) == local) ids.push_back(id);
    }
    if (ids.empty()) continue;
    for (const Json& track : *copies) {
      // Neither at nor get_ref can fail here: select_addable_tracks only copies tracks whose id is
      // a text.
      const auto& id = track.at("id").get_ref<const std::string&>();
      if (is_local_id(id) == local) chosen.push_back(track);
    }
    Json payload = Json::object();
    payload["item_ids"] = std::move(ids);
    payload["tracks"] = std::move(chosen);
    auto queued = queue_operation_shared(app, session, copy,
                                         local ? operation_kind::kAddLocal : operation_kind::kAdd,
                                         playlist_id, std::move(payload));
    if (!queued) return fail(queued.error());
    home = std::move(*queued);
  }
  return edit_result(home);
}

// Exactly one each of the playlist's tracks, in the new order.
bool is_full_reorder(const Json& tracks, const std::vector<std::string>& item_ids) {
  // The set is smaller than the list when an id repeats. For tracks A, B, C the request C, A, B
  // passes; C, C, A shrinks to two ids and fails, and A, B fails on its length.
  const std::set<std::string> requested(item_ids.begin(), item_ids.end());
  if (requested.size() != item_ids.size() || item_ids.size() != tracks.size()) return false;
  return std::all_of(tracks.begin(), tracks.end(), [&](const Json& track) {
    if (!track.is_object()) return false;
    const auto id = track.find("id");
    return id != track.end() && id->is_string() && requested.contains(id->get<std::string>());
  });
}

// Remove and reorder need only ids; the empty tracks list gives their payload the same two members
// as an add.
Json list_payload(const std::vector<std::string>& item_ids) {
  Json payload = Json::object();
  payload["tracks"] = Json::array();
  payload["item_ids"] = text_list(item_ids);
  return payload;
}

}  // namespace

std::optional<std::string> accepted_playlist_name(std::string_view name) {
  const std::string_view trimmed = trim_unicode_space(name);
  // Sizes are in bytes, so the single letter "ñ", two bytes in its composed UTF-8 form, passes
  // while "a" does not.
  if (trimmed.size() < 2 || trimmed.size() > 100) return std::nullopt;
  return std::string(trimmed);
}

Result<Json> select_addable_tracks(const Settings& settings, const Json& view,
                                   const std::vector<std::string>& ids) {
  Json copies = Json::array();
  for (const std::string& id : ids) {
    const Json* chosen = nullptr;
    // Library tracks are searched before imported ones. A candidate with the right id that is not
    // addable is passed over, so an addable one later in the same list or in the second list can
    // still be chosen.
    for (const char* member : {"library_tracks", "imported_tracks"}) {
      if (chosen != nullptr || !view.is_object()) break;
      const auto list = view.find(member);
      if (list == view.end() || !list->is_array()) continue;
      for (const Json& candidate : *list) {
        if (is_addable(candidate, id)) {
          chosen = &candidate;
          break;
        }
      }
    }
    if (chosen == nullptr) return fail(kTrackNotAddable);
    copies.push_back(track_copy(settings, *chosen, id));
  }
  return copies;
}

// The pointer leads into the given playlists and is valid only while they live unchanged. A
// playlist with the right id but another type does not end the search.
const Json* find_custom_playlist(const Json& playlists, std::string_view id) {
  if (!playlists.is_array()) return nullptr;
  for (const Json& playlist : playlists) {
    if (!playlist.is_object()) continue;
    const auto found_id = playlist.find("id");
    const auto type = playlist.find("type");
    if (found_id != playlist.end() && found_id->is_string() && found_id->get_ref<const std::string&>() == id &&
        type != playlist.end() && type->is_string() && type->get_ref<const std::string&>() == "custom") {
      return &playlist;
    }
  }
  return nullptr;
}

Result<EditAnswer> create_playlist_edit(const AppHandle& app, Session& session, std::string_view name,
                             const std::vector<std::string>& item_ids) {
  const auto trimmed = accepted_playlist_name(name);
  if (!trimmed) return fail(kInvalidPlaylistName);
  if (!valid_ids(item_ids)) return fail(kInvalidSelection);
  // One copy of the signed-in session serves the whole edit, both for loading the view and for
  // queuing.
  auto copy = current_session(session);
  if (!copy) return fail(copy.error());
  auto view = require_local_home_shared(app, session, *copy);
  if (!view) return fail(view.error());
  // The whole selection is checked before anything is queued: one id that is not addable refuses
  // the new playlist altogether.
  auto copies = select_addable_tracks(app.settings, **view, item_ids);
  if (!copies) return fail(copies.error());

  // The id is made here rather than awaited from the service, so the add_local operation below and
  // the answer can name the playlist at once.
  const std::string playlist_id = "PL-W-" + new_uuid_v4();
  Json service_tracks = Json::array();
  Json local_tracks = Json::array();
  Json local_ids = Json::array();
  for (const Json& track : *copies) {
    if (is_windows_local(track)) {
      local_tracks.push_back(track);
      local_ids.push_back(track.at("id"));
    } else {
      service_tracks.push_back(track);
    }
  }
  Json service_ids = Json::array();
  for (const std::string& id : item_ids) {
    if (!is_local_id(id)) service_ids.push_back(id);
  }

  Json create = Json::object();
  create["name"] = *trimmed;
  create["tracks"] = std::move(service_tracks);
  create["item_ids"] = std::move(service_ids);
  // Queued first because the add_local operation refers to the playlist this one creates. It is
  // queued even when both lists are empty, so a playlist can start without tracks or with local
  // ones only.
  auto home = queue_operation_shared(app, session, *copy, operation_kind::kCreate, playlist_id, std::move(create));
  if (!home) return fail(home.error());
  if (!local_tracks.empty()) {
    Json add_local = Json::object();
    add_local["tracks"] = std::move(local_tracks);
    add_local["item_ids"] = std::move(local_ids);
    // This later view replaces the one from the create, so the answer carries the state after both
    // operations.
    home = queue_operation_shared(app, session, *copy, operation_kind::kAddLocal, playlist_id, std::move(add_local));
    if (!home) return fail(home.error());
  }
  return EditAnswer{*home, playlist_id};
}

Result<EditAnswer> update_playlist_edit(const AppHandle& app, Session& session, const std::string& playlist_id,
                             std::string_view action, const std::vector<std::string>& item_ids) {
  if (!is_valid_item_id(playlist_id)) return fail(kInvalidSelection);
  // The add_local kind is not accepted from the caller: add_tracks chooses it itself for local
  // ids.
  if (action != operation_kind::kAdd && action != operation_kind::kRemove &&
      action != operation_kind::kReorder) {
    return fail(kInvalidSelection);
  }
  if (!valid_ids(item_ids)) return fail(kInvalidSelection);
  auto copy = current_session(session);
  if (!copy) return fail(copy.error());
  auto view = require_local_home_shared(app, session, *copy);
  if (!view) return fail(view.error());
  // The pointer leads into the view, so view has to stay alive until the last use of playlist.
  const Json* playlist = find_custom_playlist(playlists_of(**view), playlist_id);
  if (playlist == nullptr) return fail(kPlaylistNotEditable);

  if (action == operation_kind::kAdd) {
    return add_tracks(app, session, *copy, *view, *playlist, playlist_id, item_ids);
  }
  if (action == operation_kind::kReorder) {
    const auto tracks = playlist->find("tracks");
    if (tracks == playlist->end() || !tracks->is_array()) return fail(kInvalidPlaylist);
    // The order must name the tracks of the playlist as the local view has it now. Remove has no
    // such check, so its ids go into the operation without being compared with the tracks.
    if (!is_full_reorder(*tracks, item_ids)) return fail(kRefreshBeforeReorder);
  }
  auto home = queue_operation_shared(app, session, *copy, std::string(action), playlist_id, list_payload(item_ids));
  if (!home) return fail(home.error());
  return edit_result(*home);
}

Result<EditAnswer> manage_playlist_edit(const AppHandle& app, Session& session, const std::string& playlist_id,
                             std::string_view action, std::string_view name) {
  const bool rename = action == operation_kind::kRename;
  if ((!rename && action != operation_kind::kDelete) || !is_valid_item_id(playlist_id)) {
    return fail(kInvalidAction);
  }
  // A delete carries this name in its payload too, but without the length check, so an empty name
  // does not stop it.
  std::string trimmed(trim_unicode_space(name));
  if (rename) {
    const auto accepted = accepted_playlist_name(name);
    if (!accepted) return fail(kInvalidPlaylistName);
  }
  auto copy = current_session(session);
  if (!copy) return fail(copy.error());
  auto view = require_local_home_shared(app, session, *copy);
  if (!view) return fail(view.error());
  if (find_custom_playlist(playlists_of(**view), playlist_id) == nullptr) return fail(kPlaylistNotEditable);

  Json payload = Json::object();
  payload["name"] = std::move(trimmed);
  auto home = queue_operation_shared(app, session, *copy, std::string(action), playlist_id, std::move(payload));
  if (!home) return fail(home.error());
  return edit_result(*home);
}

// home is dereferenced without a check, so it must not be null. The view is copied into the reply.
Json EditAnswer::to_json() const {
  Json result = Json::object();
  result["ok"] = true;
  result["home"] = *home;
  if (playlist_id) result["playlist_id"] = *playlist_id;
  return result;
}

// This and the two functions below only turn the EditAnswer into JSON; a caller that can use the
// shared view directly avoids the copy by calling the _edit form.
Result<Json> create_playlist(const AppHandle& app, Session& session, std::string_view name,
                             const std::vector<std::string>& item_ids) {
  auto edit = create_playlist_edit(app, session, name, item_ids);
  if (!edit) return fail(edit.error());
  return edit->to_json();
}

Result<Json> update_playlist(const AppHandle& app, Session& session, const std::string& playlist_id,
                             std::string_view action, const std::vector<std::string>& item_ids) {
  auto edit = update_playlist_edit(app, session, playlist_id, action, item_ids);
  if (!edit) return fail(edit.error());
  return edit->to_json();
}

Result<Json> manage_playlist(const AppHandle& app, Session& session, const std::string& playlist_id,
                             std::string_view action, std::string_view name) {
  auto edit = manage_playlist_edit(app, session, playlist_id, action, name);
  if (!edit) return fail(edit.error());
  return edit->to_json();
}

}  // namespace tambolin
