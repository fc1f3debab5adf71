#include "library/offline_folder_changes.h"

namespace tambolin {

std::set<std::string> OfflineFolderChanges::claimed_items() const {
  std::set<std::string> items;
  for (const auto& [item, count] : claims_) items.insert(item);
  return items;
}

std::shared_ptr<OfflineFolderChanges> offline_folder_changes(const std::filesystem::path& folder) {
  // Kept for the life of the process: a handful of accounts at most.
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<OfflineFolderChanges>> registry;
  const std::lock_guard guard(registry_mutex);
  auto& slot = registry[folder.lexically_normal().string()];
  if (!slot) slot = std::make_shared<OfflineFolderChanges>();
  return slot;
}

DownloadClaim::DownloadClaim(std::shared_ptr<OfflineFolderChanges> changes, std::vector<std::string> items)
    : changes_(std::move(changes)), items_(std::move(items)) {
  const auto held = changes_->hold();
  ++changes_->running_downloads_;
  for (const auto& item : items_) ++changes_->claims_[item];
}

DownloadClaim::~DownloadClaim() {
  const auto held = changes_->hold();
  --changes_->running_downloads_;
  for (const auto& item : items_) {
    const auto claim = changes_->claims_.find(item);
    if (claim != changes_->claims_.end() && --claim->second == 0) changes_->claims_.erase(claim);
  }
}

}  // namespace tambolin
