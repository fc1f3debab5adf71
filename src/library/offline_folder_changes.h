#pragma once
// Orders the parties that change one account's offline folder: the end of a playlist download
// and the removal of a downloaded playlist both read, change and write back `index.json`, and
// saving the offline home copy may clear the folder. Without an order a removal and a download
// that overlap could each write back an index that lacks the other's change, and a clearing
// could delete the items a running download has just finished.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tambolin {

class OfflineFolderChanges {
 public:
  // Held for one read-change-write of the index, or for one clearing of the folder.
  std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }

  // What the holder of `hold()` may ask.
  bool download_running() const { return running_downloads_ > 0; }
  // The items that running downloads will list in the index when they end: their files must
  // stay even when no index entry lists them yet.
  std::set<std::string> claimed_items() const;

 private:
  friend class DownloadClaim;
  std::mutex mutex_;
  int running_downloads_ = 0;
  std::map<std::string, int> claims_;
};

// The one object of the folder, shared by every party of this process that works on it.
std::shared_ptr<OfflineFolderChanges> offline_folder_changes(const std::filesystem::path& folder);

// Held by a playlist download for its whole run: marks the download as running and claims
// its items, so that a removal keeps their files and a clearing waits for the next save.
class DownloadClaim {
 public:
  DownloadClaim(std::shared_ptr<OfflineFolderChanges> changes, std::vector<std::string> items);
  ~DownloadClaim();
  DownloadClaim(const DownloadClaim&) = delete;
  DownloadClaim& operator=(const DownloadClaim&) = delete;

 private:
  std::shared_ptr<OfflineFolderChanges> changes_;
  std::vector<std::string> items_;
};

}  // namespace tambolin
