#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace tambolin {
namespace {

// The descriptor of this user's own regular file `file`, never reached through a link; a file
// someone left with wider rights is narrowed (it holds no secret, only the lock). -1 when the
// name is missing and `create` is false, or on any failure (`missing` tells which).
int open_lock_file(const std::filesystem::path& file, bool create, bool& missing) {
  missing = false;
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = -1;
  do {
    fd = ::open(file.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    missing = errno == ENOENT;
    return -1;
  }
  struct stat info {};
  const bool own_file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                        ((info.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
  if (!own_file) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct FdCloser {
  explicit FdCloser(int fd_in) : fd(fd_in) {}
  int fd;
  ~FdCloser() { ::close(fd); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
};

struct flock whole_file(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however long the file grows
  range.l_pid = 0;  // required for OFD locks
  return range;
}

}  // namespace

Result<std::optional<LockFile>> LockFile::take(const std::filesystem::path& file, Wait wait,
                                               std::string_view failure_text) {
  bool missing = false;
  const int fd = open_lock_file(file, /*create=*/true, missing);
  if (fd < 0) return fail(std::string(failure_text));
  LockFile lock(fd);
  struct flock range = whole_file(F_WRLCK);
  const int command = wait == Wait::yes ? F_OFD_SETLKW : F_OFD_SETLK;
  while (::fcntl(fd, command, &range) != 0) {
    if (errno == EINTR) continue;
    if (wait == Wait::no && (errno == EAGAIN || errno == EACCES)) return std::optional<LockFile>{};
    return fail(std::string(failure_text));
  }
  return std::optional<LockFile>(std::move(lock));
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() { release(); }

// Closing the one descriptor of the description frees its lock.
void LockFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LockFile::write_note(ByteView note) {
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
  std::size_t done = 0;
  while (done < note.size()) {
    const ssize_t n = ::pwrite(fd_, note.data() + done, note.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Result<std::optional<Bytes>> lock_holder_note(const std::filesystem::path& file,
                                              std::string_view failure_text) {
  bool missing = false;
  const int fd = open_lock_file(file, /*create=*/false, missing);
  if (fd < 0) {
    if (missing) return std::optional<Bytes>{};
    return fail(std::string(failure_text));
  }
  const FdCloser closer{fd};
  // Asks whether the lock could be placed, without placing it.
  struct flock range = whole_file(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &range) != 0) return fail(std::string(failure_text));
  if (range.l_type == F_UNLCK) return std::optional<Bytes>{};
  Bytes note;
  std::uint8_t buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(failure_text));
    }
    if (n == 0) break;
    note.insert(note.end(), buffer, buffer + n);
    offset += n;
  }
  return std::optional<Bytes>(std::move(note));
}

}  // namespace tambolin
