/*
 * Works out which tracks and pads of a playlist belong to its offline copy, reading the home
 * view's JSON member by member. One function collects the ids, the other answers for a single id;
 * both find the playlist through the same search and check pads against the catalog. Entries of an
 * unexpected shape are skipped, while a missing view, list or playlist ends the work.
 */
#include "offline_library/offline_item_set.h"

#include <algorithm>

#include "library/local_id.h"

namespace tambolin {
namespace {

bool holds(const std::vector<std::string>& list, const std::string& id) {
  return std::ranges::find(list, id) != list.end();
}

// Without a usable catalog no pad is held, so the playlist's pads all drop out.
bool pad_catalog_holds(const Json& home, std::string_view id) {
  const auto catalog = home.find("pad_catalog");
  if (catalog == home.end() || !catalog->is_array()) return false;
  return std::ranges::any_of(*catalog, [&](const Json& pad) {
    if (!pad.is_object()) return false;
    const auto pad_id = pad.find("id");
    return pad_id != pad.end() && pad_id->is_string() && pad_id->get_ref<const std::string&>() == id;
  });
}

// Returns a pointer into `playlists`, valid only while that JSON stays alive and unchanged; the
// first match wins.
const Json* find_playlist(const Json& playlists, std::string_view playlist_id) {
  for (const auto& playlist : playlists) {
    if (!playlist.is_object()) continue;
    const auto id = playlist.find("id");
    if (id != playlist.end() && id->is_string() && id->get_ref<const std::string&>() == playlist_id) {
      return &playlist;
    }
  }
  return nullptr;
}

}  // namespace

Result<std::vector<std::string>> collect_offline_items(const Json& home, std::string_view playlist_id) {
  if (!home.is_object()) return fail(kPlaylistsNotFound);
  const auto playlists = home.find("playlists");
  if (playlists == home.end() || !playlists->is_array()) return fail(kPlaylistsNotFound);
  const Json* playlist = find_playlist(*playlists, playlist_id);
  if (playlist == nullptr) return fail(kPlaylistNotAvailable);

  std::vector<std::string> items;
  // Imported tracks are already on this PC, so they are never part of a download.
  const auto tracks = playlist->find("tracks");
  // Missing tracks are no failure: the pads below still count.
  if (tracks != playlist->end() && tracks->is_array()) {
    for (const auto& track : *tracks) {
      if (!track.is_object()) continue;
      const auto id = track.find("id");
      if (id == track.end() || !id->is_string()) continue;
      const auto& text = id->get_ref<const std::string&>();
      // The first place of a repeated id counts: tracks a, b, a and pads b, c give a, b, c if the
      // ids are valid and the catalog holds c.
      if (is_local_id(text) || !is_valid_item_id(text) || holds(items, text)) continue;
      items.push_back(text);
    }
  }
  const auto pads = playlist->find("pads");
  if (pads != playlist->end() && pads->is_array()) {
    for (const auto& pad : *pads) {
      if (!pad.is_string()) continue;
      const auto& text = pad.get_ref<const std::string&>();
      if (!is_valid_item_id(text) || !pad_catalog_holds(home, text) || holds(items, text)) continue;
      items.push_back(text);
    }
  }
  return items;
}

// Walks the same lists as `collect_offline_items`; a rule changed in one must change in the other,
// or the two answers drift apart.
bool offline_item_set_holds(const Json& home, std::string_view playlist_id, std::string_view item_id) {
  // Ids the set never holds; duplicates do not matter for a yes or no.
  if (is_local_id(item_id) || !is_valid_item_id(item_id)) return false;
  if (!home.is_object()) return false;
  const auto playlists = home.find("playlists");
  if (playlists == home.end() || !playlists->is_array()) return false;
  const Json* playlist = find_playlist(*playlists, playlist_id);
  if (playlist == nullptr) return false;
  const auto is_item = [&](const Json& value) {
    return value.is_string() && value.get_ref<const std::string&>() == item_id;
  };
  const auto tracks = playlist->find("tracks");
  if (tracks != playlist->end() && tracks->is_array()) {
    for (const auto& track : *tracks) {
      if (!track.is_object()) continue;
      const auto id = track.find("id");
      if (id != track.end() && is_item(*id)) return true;
    }
  }
  const auto pads = playlist->find("pads");
  if (pads != playlist->end() && pads->is_array() && std::ranges::any_of(*pads, is_item)) {
    // Being in a slot is not enough; the catalog decides.
    return pad_catalog_holds(home, item_id);
  }
  return false;
}

}  // namespace tambolin
