#pragma once
// The one owner of a raw file descriptor in the program, and the one loop that writes a whole
// buffer through one: the system may write less than asked, or be interrupted by a signal.
#include <sys/types.h>

#include <optional>

#include "core/bytes.h"

namespace tambolin {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes ownership of `fd`; a negative value owns nothing.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failing close (a delayed write error) is seen; true when nothing was
  // owned. The descriptor is given up either way: a close is never tried twice.
  bool close();

 private:
  int fd_ = -1;
};

// Writes all of `content`: at the file's current offset, moving it, or with `at` from that
// byte of the file, leaving the offset as it is. False on any failure of the system, after
// which an unknown part may have been written.
bool write_all(int fd, ByteView content, std::optional<off_t> at = std::nullopt);

}  // namespace tambolin
