#include "platform/appendable_private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tambolin {

std::optional<AppendablePrivateFile> AppendablePrivateFile::create(const std::filesystem::path& file) {
  // Whatever has the name goes first; the new file is then made exclusively, so neither a
  // link nor a file that someone else put there is ever written through.
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode) || (::unlink(file.c_str()) != 0 && errno != ENOENT)) return std::nullopt;
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  return std::optional<AppendablePrivateFile>(AppendablePrivateFile(fd));
}

AppendablePrivateFile::AppendablePrivateFile(AppendablePrivateFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

AppendablePrivateFile& AppendablePrivateFile::operator=(AppendablePrivateFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppendablePrivateFile::~AppendablePrivateFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppendablePrivateFile::append(ByteView bytes) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool AppendablePrivateFile::sync_and_close() {
  if (fd_ < 0) return false;
  const bool synced = ::fsync(fd_) == 0;
  const bool closed = ::close(std::exchange(fd_, -1)) == 0;
  return synced && closed;
}

}  // namespace tambolin
