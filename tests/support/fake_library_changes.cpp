#include "support/fake_library_changes.h"

#include <algorithm>
#include <string>

namespace tambolin::testing {
namespace {

ScriptedReply refusal(int status, const std::string& message) {
  return ScriptedReply::json({{"ok", false}, {"message", message}}, status);
}

const ScriptedReply& not_found() {
  static const ScriptedReply reply = refusal(404, "Playlist no encontrada.");
  return reply;
}

Json& list_member(Json& home, const char* name) {
  Json& list = home[name];
  if (!list.is_array()) list = Json::array();
  return list;
}

Json* find_playlist(Json& home, const Json& id) {
  if (!id.is_string()) return nullptr;
  for (Json& playlist : list_member(home, "playlists")) {
    if (playlist.is_object() && playlist.value("id", Json()) == id) return &playlist;
  }
  return nullptr;
}

bool holds_track(const Json& tracks, const Json& id) {
  return std::any_of(tracks.begin(), tracks.end(),
                     [&](const Json& t) { return t.is_object() && t.value("id", Json()) == id; });
}

// The service's record of a library track, or null.
Json library_track(Json& home, const Json& id) {
  for (const Json& track : list_member(home, "library_tracks")) {
    if (track.is_object() && track.value("id", Json()) == id) return track;
  }
  return nullptr;
}

bool valid_name(const Json& name) {
  return name.is_string() && name.get_ref<const std::string&>().size() >= 2 &&
         name.get_ref<const std::string&>().size() <= 100;
}

void remove_from_tracks(Json& tracks, const Json& ids) {
  if (!tracks.is_array() || !ids.is_array()) return;
  Json kept = Json::array();
  for (const Json& track : tracks) {
    const Json id = track.is_object() ? track.value("id", Json()) : Json();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) kept.push_back(track);
  }
  tracks = std::move(kept);
}

}  // namespace

ScriptedReply create_playlist_change(Json& home, const Json& body) {
  const Json id = body.value("client_playlist_id", Json());
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) return refusal(400, "Playlist inválida.");
  if (!valid_name(body.value("name", Json()))) return refusal(422, "Ingresa un nombre de 2 a 100 caracteres.");
  if (find_playlist(home, id) == nullptr) {
    Json tracks = Json::array();
    for (const Json& item : body.value("item_ids", Json::array())) {
      Json track = library_track(home, item);
      if (track.is_null()) return refusal(422, "Una pista no está disponible.");
      if (!holds_track(tracks, item)) tracks.push_back(std::move(track));
    }
    Json playlist = Json::object();
    playlist["id"] = id;
    playlist["name"] = body["name"];
    playlist["type"] = "custom";
    playlist["tracks"] = std::move(tracks);
    playlist["pads"] = Json::array({"", "", "", "", "", ""});
    Json& playlists = list_member(home, "playlists");
    playlists.insert(playlists.begin(), std::move(playlist));
  }
  return ScriptedReply::json({{"ok", true}, {"playlist_id", id}});
}

ScriptedReply update_playlist_change(Json& home, const Json& body) {
  Json* playlist = find_playlist(home, body.value("playlist_id", Json()));
  if (playlist == nullptr) return not_found();
  const Json action = body.value("action", Json());
  const Json ids = body.value("item_ids", Json());
  if (!ids.is_array()) return refusal(400, "Selección inválida.");
  Json& tracks = (*playlist)["tracks"];
  if (!tracks.is_array()) tracks = Json::array();
  if (action == "add") {
    Json added = Json::array();
    for (const Json& item : ids) {
      Json track = library_track(home, item);
      if (track.is_null()) return refusal(422, "Una pista no está disponible.");
      if (!holds_track(tracks, item)) tracks.push_back(track);
      added.push_back(std::move(track));
    }
    return ScriptedReply::json({{"ok", true}, {"tracks", added}});
  }
  if (action == "remove") {
    remove_from_tracks(tracks, ids);
    return ScriptedReply::json({{"ok", true}});
  }
  return refusal(400, "Acción inválida.");
}

ScriptedReply manage_playlist_change(Json& home, const Json& body) {
  const Json id = body.value("playlist_id", Json());
  const Json action = body.value("action", Json());
  if (action == "delete") {
    Json& playlists = list_member(home, "playlists");
    Json kept = Json::array();
    for (const Json& playlist : playlists) {
      if (!playlist.is_object() || playlist.value("id", Json()) != id) kept.push_back(playlist);
    }
    playlists = std::move(kept);
    return ScriptedReply::json({{"ok", true}});
  }
  if (action != "rename") return refusal(400, "Acción inválida.");
  Json* playlist = find_playlist(home, id);
  if (playlist == nullptr) return not_found();
  if (!valid_name(body.value("name", Json()))) return refusal(422, "Ingresa un nombre de 2 a 100 caracteres.");
  (*playlist)["name"] = body["name"];
  return ScriptedReply::json({{"ok", true}});
}

ScriptedReply local_tracks_change(Json& home, const Json& body) {
  const Json action = body.value("action", Json());
  const Json tracks = body.value("tracks", Json());
  if (action == "import") {
    Json& imported = list_member(home, "imported_tracks");
    for (const Json& track : tracks.is_array() ? tracks : Json::array()) {
      if (!holds_track(imported, track.value("id", Json()))) imported.push_back(track);
    }
    return ScriptedReply::json({{"ok", true}});
  }
  if (action == "delete_import") {
    const Json ids = Json::array({body.value("item_id", Json())});
    remove_from_tracks(list_member(home, "imported_tracks"), ids);
    for (Json& playlist : list_member(home, "playlists")) {
      if (playlist.is_object() && playlist.contains("tracks")) remove_from_tracks(playlist["tracks"], ids);
    }
    return ScriptedReply::json({{"ok", true}});
  }
  Json* playlist = find_playlist(home, body.value("playlist_id", Json()));
  if (playlist == nullptr) return not_found();
  Json& current = (*playlist)["tracks"];
  if (!current.is_array()) current = Json::array();
  if (action == "add_local") {
    for (const Json& track : tracks.is_array() ? tracks : Json::array()) {
      if (!holds_track(current, track.value("id", Json()))) current.push_back(track);
    }
    return ScriptedReply::json({{"ok", true}});
  }
  if (action == "reorder") {
    Json ordered = Json::array();
    for (const Json& id : body.value("item_ids", Json::array())) {
      for (const Json& track : current) {
        if (track.value("id", Json()) == id && !holds_track(ordered, id)) ordered.push_back(track);
      }
    }
    for (const Json& track : current) {
      if (!holds_track(ordered, track.value("id", Json()))) ordered.push_back(track);
    }
    current = std::move(ordered);
    return ScriptedReply::json({{"ok", true}});
  }
  return refusal(400, "Acción inválida.");
}

ScriptedReply pad_assign_change(Json& home, const Json& body) {
  Json* playlist = find_playlist(home, body.value("playlist_id", Json()));
  if (playlist == nullptr) return not_found();
  const Json slot = body.value("slot", Json());
  if (!slot.is_number_integer() || slot.get<int>() < 1 || slot.get<int>() > 6) {
    return refusal(400, "Pad o playlist inválidos.");
  }
  const Json pad = body.value("item_id", Json());
  const bool listed = std::any_of(list_member(home, "pad_catalog").begin(), list_member(home, "pad_catalog").end(),
                                  [&](const Json& p) { return p.is_object() && p.value("id", Json()) == pad; });
  if (!listed) return refusal(404, "Pad no encontrado.");
  Json& pads = (*playlist)["pads"];
  if (!pads.is_array() || pads.size() != 6) pads = Json::array({"", "", "", "", "", ""});
  pads[static_cast<std::size_t>(slot.get<int>() - 1)] = pad;
  return ScriptedReply::json({{"ok", true}, {"playlist_id", (*playlist)["id"]}, {"pads", pads}});
}

}  // namespace tambolin::testing
