#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace tambolin {
namespace {

// Whether an opened file is one this program would use as a lock file: this user's own
// regular file, under this one name. A second name (a hard link someone planted at the lock's
// name, or made to it) means the file is also something else, which must be neither narrowed
// nor written: the note would land in it.
bool is_own_single_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

// The descriptor of a usable lock file at `file`, never reached through a link; a file someone
// left with wider rights is narrowed (it holds no secret, only the lock). Invalid when the name
// is missing and `create` is false, or on any failure (`missing` tells which).
FileDescriptor open_lock_file(const std::filesystem::path& file, bool create, bool& missing) {
  missing = false;
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  FileDescriptor fd;
  do {
    fd = FileDescriptor(::open(file.c_str(), flags, 0600));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) {
    missing = errno == ENOENT;
    return fd;
  }
  // Checked before the mode is touched.
  struct stat info {};
  const bool usable = ::fstat(fd.get(), &info) == 0 && is_own_single_file(info) &&
                      ((info.st_mode & 077) == 0 || ::fchmod(fd.get(), 0600) == 0);
  if (!usable) return FileDescriptor();
  return fd;
}

struct flock whole_file(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however long the file grows
  range.l_pid = 0;  // required for OFD locks
  return range;
}

// Whether some holder has a lock on the open file; nullopt when the system cannot tell.
std::optional<bool> has_holder(int fd) {
  // Asks whether the lock could be placed, without placing it.
  struct flock range = whole_file(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &range) != 0) return std::nullopt;
  return range.l_type != F_UNLCK;
}

}  // namespace

Result<std::optional<LockFile>> LockFile::take(const std::filesystem::path& file, Wait wait,
                                               std::string_view failure_text) {
  bool missing = false;
  LockFile lock(open_lock_file(file, /*create=*/true, missing));
  if (!lock.fd_.valid()) return fail(std::string(failure_text));
  struct flock range = whole_file(F_WRLCK);
  const int command = wait == Wait::yes ? F_OFD_SETLKW : F_OFD_SETLK;
  while (::fcntl(lock.fd_.get(), command, &range) != 0) {
    if (errno == EINTR) continue;
    if (wait == Wait::no && (errno == EAGAIN || errno == EACCES)) return std::optional<LockFile>{};
    return fail(std::string(failure_text));
  }
  return std::optional<LockFile>(std::move(lock));
}

bool LockFile::write_note(ByteView note) {
  // A name linked to the file since it was taken makes it something else as well.
  struct stat info {};
  if (!fd_.valid() || ::fstat(fd_.get(), &info) != 0 || !is_own_single_file(info)) return false;
  if (::ftruncate(fd_.get(), 0) != 0) return false;
  return write_all(fd_.get(), note, /*at=*/0);
}

Result<std::optional<Bytes>> lock_holder_note(const std::filesystem::path& file,
                                              std::string_view failure_text) {
  bool missing = false;
  const FileDescriptor fd = open_lock_file(file, /*create=*/false, missing);
  if (!fd.valid()) {
    if (missing) return std::optional<Bytes>{};
    return fail(std::string(failure_text));
  }
  const auto held = has_holder(fd.get());
  if (!held) return fail(std::string(failure_text));
  if (!*held) return std::optional<Bytes>{};
  Bytes note;
  std::uint8_t buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, offset);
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

Result<bool> lock_held_removing_unusable(const std::filesystem::path& file, std::string_view failure_text) {
  struct stat named {};
  if (::lstat(file.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return fail(std::string(failure_text));
  }
  if (S_ISREG(named.st_mode)) {
    // Only to ask about locks: opened for reading, never through a link, never written.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    FileDescriptor fd(::open(file.c_str(), flags));
    if (!fd.valid() && errno == EACCES && is_own_single_file(named)) {
      // This user's own lock file left without rights: a holder may still have it. Narrowed
      // back without opening it; without following a link either.
      ::fchmodat(AT_FDCWD, file.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
      fd = FileDescriptor(::open(file.c_str(), flags));
    }
    if (fd.valid()) {
      struct stat info {};
      if (::fstat(fd.get(), &info) != 0) return fail(std::string(failure_text));
      // A lock taken before the file gained another name is still a holder's.
      if (S_ISREG(info.st_mode)) {
        const auto held = has_holder(fd.get());
        if (!held) return fail(std::string(failure_text));
        if (*held) return true;
        if (is_own_single_file(info)) return false;
      }
    } else if (errno == ENOENT) {
      return false;
    } else if (errno != EACCES && errno != ELOOP) {
      return fail(std::string(failure_text));
    }
  }
  // Never a lock file this program takes. Only the name goes: a linked file stays as it is.
  const int removed = S_ISDIR(named.st_mode) ? ::rmdir(file.c_str()) : ::unlink(file.c_str());
  if (removed != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) {
    return fail(std::string(failure_text));
  }
  return false;
}

}  // namespace tambolin
