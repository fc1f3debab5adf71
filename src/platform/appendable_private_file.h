#pragma once
// A private file (0600) written piece by piece and flushed to the disk once at the end: for
// large files that must never be held whole in memory.
#include <filesystem>
#include <optional>
#include <utility>

#include "core/bytes.h"
#include "platform/file_descriptor.h"

namespace tambolin {

class AppendablePrivateFile {
 public:
  // Creates the file anew (0600), in place of anything left under the name by an earlier
  // attempt, a link included; nullopt when it cannot.
  static std::optional<AppendablePrivateFile> create(const std::filesystem::path& file);

  AppendablePrivateFile(AppendablePrivateFile&& other) noexcept = default;
  AppendablePrivateFile& operator=(AppendablePrivateFile&& other) noexcept = default;
  AppendablePrivateFile(const AppendablePrivateFile&) = delete;
  AppendablePrivateFile& operator=(const AppendablePrivateFile&) = delete;
  ~AppendablePrivateFile() = default;

  // Writes all bytes at the end of the file.
  bool append(ByteView bytes);
  // Flushes the data to the disk and closes the file; a failing close (a delayed write error)
  // counts as a failure. The file takes no further writes afterwards.
  bool sync_and_close();

 private:
  explicit AppendablePrivateFile(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

}  // namespace tambolin
