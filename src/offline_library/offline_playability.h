#pragma once
// Which downloaded items play from this PC. The audio URL offers its local form for exactly
// these items and the offline responder serves exactly these, so an item the page is told to
// play locally is never refused.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/json.h"
#include "offline_library/offline_library_files.h"

namespace tambolin {

// The downloaded playlists whose index entry lists the item.
std::vector<std::string> playlists_listing(const OfflineIndex& index, std::string_view item_id);

// Whether one of those playlists, as the home view shows it now, still holds the item: an item
// taken out of the library is not played from its old copy.
bool still_held(const Json& home, const std::vector<std::string>& listing, std::string_view item_id);

// Both of the above, and the item's files are whole and open under the account's `key`
// (`is_item_downloaded`).
bool is_item_playable_offline(const std::filesystem::path& folder, const OfflineIndex& index, const Json& home,
                              const Key& key, std::string_view item_id);

}  // namespace tambolin
