#pragma once
// A private file (0600) written piece by piece and flushed to the disk once at the end: for
// large files that must never be held whole in memory.
#include <filesystem>
#include <optional>

#include "core/bytes.h"

namespace tambolin {

class AppendablePrivateFile {
 public:
  // Creates the file anew (0600), in place of anything left under the name by an earlier
  // attempt, a link included; nullopt when it cannot.
  static std::optional<AppendablePrivateFile> create(const std::filesystem::path& file);

  AppendablePrivateFile(AppendablePrivateFile&& other) noexcept;
  AppendablePrivateFile& operator=(AppendablePrivateFile&& other) noexcept;
  AppendablePrivateFile(const AppendablePrivateFile&) = delete;
  AppendablePrivateFile& operator=(const AppendablePrivateFile&) = delete;
  ~AppendablePrivateFile();

  // Writes all bytes at the end of the file.
  bool append(ByteView bytes);
  // Flushes the data to the disk and closes the file; a failing close (a delayed write error)
  // counts as a failure. The file takes no further writes afterwards.
  bool sync_and_close();

 private:
  explicit AppendablePrivateFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tambolin
