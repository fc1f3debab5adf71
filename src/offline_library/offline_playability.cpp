/*
 * Joins the offline index, the home view and the files on disk into one answer, with the lookups
 * in memory ahead of the check that opens a sealed chunk.
 */
#include "offline_library/offline_playability.h"

#include <algorithm>

#include "offline_library/offline_item_set.h"

namespace tambolin {

std::vector<std::string> playlists_listing(const OfflineIndex& index, std::string_view item_id) {
  std::vector<std::string> listing;
  for (const auto& [playlist_id, items] : index.playlists) {
    if (std::ranges::find(items, item_id) != items.end()) listing.push_back(playlist_id);
  }
  return listing;
}

bool still_held(const Json& home, const std::vector<std::string>& listing, std::string_view item_id) {
  return std::ranges::any_of(listing, [&](const std::string& playlist_id) {
    return offline_item_set_holds(home, playlist_id, item_id);
  });
}

bool is_item_playable_offline(const std::filesystem::path& folder, const OfflineIndex& index, const Json& home,
                              const Key& key, std::string_view item_id) {
  // An item that no playlist lists gives an empty listing, so `still_held` answers false and its
  // files are not read.
  return still_held(home, playlists_listing(index, item_id), item_id) && is_item_downloaded(folder, item_id, key);
}

}  // namespace tambolin
