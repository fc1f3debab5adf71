#include "offline_library/offline_status.h"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/stop_points.h"
#include "library/account_folders.h"
#include "library/local_id.h"
#include "library/offline_folder_changes.h"
#include "offline_library/offline_item_set.h"
#include "offline_library/offline_library_files.h"
#include "offline_library/playlist_download.h"

namespace tambolin {

Result<bool> playlist_offline_status(const AppHandle& app, const SignedInSession& session,
                                     std::string_view playlist_id) {
  if (!session.home) return false;
  const auto folder = offline_folder(app, session.email);
  if (!folder) return fail(folder.error());
  const auto index = read_offline_index(*folder);
  if (!index) return fail(index.error());

  const auto entry = index->playlists.find(std::string(playlist_id));
  if (entry == index->playlists.end()) return false;
  const auto& listed = entry->second;
  const auto current = collect_offline_items(*session.home, playlist_id)
                           .value_or(std::vector<std::string>{});
  if (listed.empty() || listed.size() != current.size()) return false;
  const bool same_items = std::ranges::all_of(current, [&](const std::string& id) {
    return std::ranges::find(listed, id) != listed.end();
  });
  if (!same_items) return false;
  return std::ranges::all_of(listed,
                             [&](const std::string& id) { return is_item_downloaded(*folder, id, session.key); });
}

Status remove_offline_copy(const AppHandle& app, const SignedInSession& session, std::string_view playlist_id) {
  if (!is_valid_item_id(playlist_id)) return fail(kInvalidPlaylist);
  const auto folder = offline_folder(app, session.email);
  if (!folder) return fail(folder.error());
  // One read-change-write of the index at a time, so a download that ends meanwhile keeps its
  // entry and this removal is not undone.
  const auto changes = offline_folder_changes(*folder);
  const auto held = changes->hold();
  if (!held) return fail(held.error());
  auto index = read_offline_index(*folder);
  if (!index) return fail(index.error());

  std::vector<std::string> removed;
  if (const auto entry = index->playlists.find(std::string(playlist_id)); entry != index->playlists.end()) {
    removed = std::move(entry->second);
    index->playlists.erase(entry);
  }
  // Items a running download will list when it ends are kept as if already listed.
  std::set<std::string> still_listed = changes->claimed_items(*held);
  for (const auto& [other, items] : index->playlists) still_listed.insert(items.begin(), items.end());

  for (const auto& item : removed) {
    if (still_listed.contains(item)) continue;
    std::error_code ignored;
    // The manifest first: one left without its audio would pass for the manifest of the next
    // audio put beside it.
    std::filesystem::remove(offline_manifest_path(*folder, item), ignored);
    TAMBOLIN_STOP_POINT("removal: manifest deleted", item);
    std::filesystem::remove(offline_audio_path(*folder, item), ignored);
    TAMBOLIN_STOP_POINT("removal: audio deleted", item);
  }
  auto written = write_offline_index(*folder, *index);
  if (written) TAMBOLIN_STOP_POINT("removal: index written", playlist_id);
  return written;
}

}  // namespace tambolin
