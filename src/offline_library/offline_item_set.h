#pragma once
// Which items of a playlist a download keeps on this PC.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tambolin {

inline constexpr const char* kPlaylistsNotFound = "No encontramos tus playlists.";
inline constexpr const char* kPlaylistNotAvailable = "La playlist no está disponible.";

// The playlist's offline item set in the home view: its service tracks in order (imported
// tracks and ids outside the id rule are left out), then its pads in slot order that the
// home view's `pad_catalog` holds; each id once. May be empty.
Result<std::vector<std::string>> collect_offline_items(const Json& home, std::string_view playlist_id);

// Whether `item_id` is in the playlist's offline item set, without building the set: the same
// answer as looking it up in `collect_offline_items`, false when that fails.
bool offline_item_set_holds(const Json& home, std::string_view playlist_id, std::string_view item_id);

}  // namespace tambolin
