#pragma once
// What the offline responder keeps between requests, so that playing an item costs a few file
// checks per request rather than reading and parsing its records again: the last index read
// of each account folder, and the last few items opened (their manifest and an open sealed
// file). Whatever is kept is checked against the files on every request: a file replaced by
// a download or deleted by a removal is read again, or refused, exactly as without keeping.
#include <filesystem>
#include <memory>
#include <string_view>

#include "offline_library/offline_library_files.h"

namespace tambolin {

class OpenedOfflineItem {
 public:
  OpenedOfflineItem(int fd, Manifest manifest) : fd_(fd), manifest_(std::move(manifest)) {}
  ~OpenedOfflineItem();
  OpenedOfflineItem(const OpenedOfflineItem&) = delete;
  OpenedOfflineItem& operator=(const OpenedOfflineItem&) = delete;

  int fd() const { return fd_; }
  const Manifest& manifest() const { return manifest_; }

 private:
  int fd_;
  Manifest manifest_;
};

// The index of the folder as `read_offline_index` reads it (a missing file is an empty index),
// or nullptr when it cannot be read or is damaged.
std::shared_ptr<const OfflineIndex> current_offline_index(const std::filesystem::path& folder);

// The item's manifest, parsed, and its sealed file, open for reading; nullptr when either is
// missing or unreadable or the manifest is invalid.
std::shared_ptr<const OpenedOfflineItem> open_offline_item(const std::filesystem::path& folder,
                                                           std::string_view item_id);

}  // namespace tambolin
