#include "platform/file_descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tambolin {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() {
  if (fd_ < 0) return true;
  // Linux frees the descriptor even when close reports an error, so it is never retried: a
  // retry could close a descriptor another thread has just been given.
  return ::close(std::exchange(fd_, -1)) == 0;
}

bool write_all(int fd, ByteView content, std::optional<off_t> at) {
  std::size_t done = 0;
  while (done < content.size()) {
    const std::uint8_t* from = content.data() + done;
    const std::size_t left = content.size() - done;
    const ssize_t n = at ? ::pwrite(fd, from, left, *at + static_cast<off_t>(done)) : ::write(fd, from, left);
    if (n < 0 && errno == EINTR) continue;
    // Nothing written for a non-empty request is a failure too (a full disk may say so).
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tambolin
