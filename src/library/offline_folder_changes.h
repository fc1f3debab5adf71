#pragma once
// Orders the parties that change one account's offline folder: the end of a playlist download
// and the removal of a downloaded playlist both read, change and write back `index.json`, and
// saving the offline home copy may clear the folder. Without an order a removal and a download
// that overlap could each write back an index that lacks the other's change, and a clearing
// could delete the items a running download has just finished.
//
// The order holds across the copies of the program running on the account as well: each hold
// also takes a lock file of the folder, `index.lock`, and a running download holds
// `download.lock`, whose note lists the items it claimed.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/lock_file.h"

namespace tambolin {

// The lock files of an offline folder; clearing the folder keeps them.
inline constexpr std::string_view kOfflineIndexLockName = "index.lock";
inline constexpr std::string_view kOfflineDownloadLockName = "download.lock";

class OfflineFolderChanges {
 public:
  explicit OfflineFolderChanges(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Held for one read-change-write of the index, or for one clearing of the folder: this
  // process's mutex first, then the folder's `index.lock` (waited for). Fails with
  // "No pudimos preparar la biblioteca offline." when the lock file cannot be used.
  struct Hold {
    std::unique_lock<std::mutex> in_process;
    LockFile across_copies;
  };
  Result<Hold> hold();

  // What the holder of `hold()` may ask, about the downloads of every copy of the program.
  // Whether one is running: a `download.lock` that no download could hold (a link, another
  // user's file, a folder...) is removed on the way and counts as none; when the system cannot
  // tell, a download counts as running.
  bool download_running_removing_unusable_lock(const Hold& held);
  // A copy whose `download.lock` cannot be read counts as running with no claims known.
  // The items that running downloads will list in the index when they end: their files must
  // stay even when no index entry lists them yet.
  std::set<std::string> claimed_items(const Hold& held) const;

 private:
  friend class DownloadClaim;
  const std::filesystem::path folder_;
  std::mutex mutex_;
  int running_downloads_ = 0;
  std::map<std::string, int> claims_;
};

// The one object of the folder, shared by every party of this process that works on it.
std::shared_ptr<OfflineFolderChanges> offline_folder_changes(const std::filesystem::path& folder);

// The lock a playlist download holds on the folder for its whole run, against downloads of
// other copies of the program: nullopt while another holds it. Fails with
// "No pudimos preparar la biblioteca offline." when the lock file cannot be used.
Result<std::optional<LockFile>> take_offline_download_lock(const std::filesystem::path& folder);

// Held by a playlist download for its whole run, made while the download holds the folder
// (`hold()`): marks the download as running and claims its items, so that a removal keeps
// their files and a clearing waits for the next save. The claims are also written as the note
// of the download's lock file, for the other copies of the program.
class DownloadClaim {
 public:
  static Result<std::unique_ptr<DownloadClaim>> make(std::shared_ptr<OfflineFolderChanges> changes,
                                                     const OfflineFolderChanges::Hold& held,
                                                     LockFile& download_lock, std::vector<std::string> items);
  ~DownloadClaim();
  DownloadClaim(const DownloadClaim&) = delete;
  DownloadClaim& operator=(const DownloadClaim&) = delete;

 private:
  DownloadClaim(std::shared_ptr<OfflineFolderChanges> changes, std::vector<std::string> items);
  std::shared_ptr<OfflineFolderChanges> changes_;
  std::vector<std::string> items_;
};

}  // namespace tambolin
