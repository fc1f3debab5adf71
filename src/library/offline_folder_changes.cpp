#include "library/offline_folder_changes.h"

#include "library/account_folders.h"

namespace tambolin {
namespace {

// The note of a download's lock file: its claimed item ids, one a line.
std::string claims_note(const std::vector<std::string>& items) {
  std::string note;
  for (const auto& item : items) note.append(item).push_back('\n');
  return note;
}

std::set<std::string> parse_claims_note(const Bytes& note) {
  std::set<std::string> items;
  std::string line;
  for (const std::uint8_t byte : note) {
    if (byte == '\n') {
      if (!line.empty()) items.insert(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  return items;
}

}  // namespace

Result<OfflineFolderChanges::Hold> OfflineFolderChanges::hold() {
  std::unique_lock in_process(mutex_);
  auto across_copies = LockFile::take(folder_ / kOfflineIndexLockName, LockFile::Wait::yes, kOfflineFolderFailed);
  if (!across_copies) return fail(across_copies.error());
  if (!*across_copies) return fail(kOfflineFolderFailed);  // a waiting take always ends held
  return Hold{std::move(in_process), std::move(**across_copies)};
}

bool OfflineFolderChanges::download_running_removing_unusable_lock(const Hold&) {
  if (running_downloads_ > 0) return true;
  // Something at the lock's name that no download could hold goes, or it would keep every
  // clearing (and every download) out for good.
  const auto held = lock_held_removing_unusable(folder_ / kOfflineDownloadLockName, kOfflineFolderFailed);
  return !held || *held;
}

std::set<std::string> OfflineFolderChanges::claimed_items(const Hold&) const {
  std::set<std::string> items;
  for (const auto& [item, count] : claims_) items.insert(item);
  // A download of another copy (this process's own shows here too, with the same items).
  if (const auto note = lock_holder_note(folder_ / kOfflineDownloadLockName, kOfflineFolderFailed);
      note && *note) {
    items.merge(parse_claims_note(**note));
  }
  return items;
}

std::shared_ptr<OfflineFolderChanges> offline_folder_changes(const std::filesystem::path& folder) {
  // Kept for the life of the process: a handful of accounts at most.
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<OfflineFolderChanges>> registry;
  const std::lock_guard guard(registry_mutex);
  auto& slot = registry[folder.lexically_normal().string()];
  if (!slot) slot = std::make_shared<OfflineFolderChanges>(folder);
  return slot;
}

Result<std::optional<LockFile>> take_offline_download_lock(const std::filesystem::path& folder) {
  return LockFile::take(folder / kOfflineDownloadLockName, LockFile::Wait::no, kOfflineFolderFailed);
}

Result<std::unique_ptr<DownloadClaim>> DownloadClaim::make(std::shared_ptr<OfflineFolderChanges> changes,
                                                           const OfflineFolderChanges::Hold&,
                                                           LockFile& download_lock, std::vector<std::string> items) {
  if (!download_lock.write_note(as_bytes(claims_note(items)))) return fail(kOfflineFolderFailed);
  return std::unique_ptr<DownloadClaim>(new DownloadClaim(std::move(changes), std::move(items)));
}

// The caller holds the folder, so the counts change under its hold.
DownloadClaim::DownloadClaim(std::shared_ptr<OfflineFolderChanges> changes, std::vector<std::string> items)
    : changes_(std::move(changes)), items_(std::move(items)) {
  ++changes_->running_downloads_;
  for (const auto& item : items_) ++changes_->claims_[item];
}

// Only this process's mutex: the note of another copy's view goes stale with the download's
// lock, which the download frees right after.
DownloadClaim::~DownloadClaim() {
  const std::lock_guard held(changes_->mutex_);
  --changes_->running_downloads_;
  for (const auto& item : items_) {
    const auto claim = changes_->claims_.find(item);
    if (claim != changes_->claims_.end() && --claim->second == 0) changes_->claims_.erase(claim);
  }
}

}  // namespace tambolin
