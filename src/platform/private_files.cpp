/*
 * Keeps private data in files of mode 0600, made anew on each write and read back without
 * following a link at their name. create_file_exclusively() builds on write_private_file() under a
 * temporary name, then links the finished file into place, while replace_file() renames one over
 * another. Both then sync the parent folder, because a new name surely outlasts a power loss only
 * once its folder is on disk.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/uuid.h"
#include "platform/file_descriptor.h"

namespace tambolin {
namespace {

// Best effort: the name is already in place by now, so a folder that cannot be opened or synced
// does not turn the callers' success into a failure.
void sync_parent_folder(const std::filesystem::path& file) {
  FileDescriptor dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// Removes whatever has the name, unless it is a folder: a new file then needs O_EXCL to be
// made, which never follows a link and never opens a file that someone else created.
bool clear_name(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) return false;
  // ENOENT here means that someone else removed it since lstat: the name is free all the same.
  return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

bool write_private_file(const std::filesystem::path& file, ByteView content, bool sync) {
  if (!clear_name(file)) return false;
  FileDescriptor fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  if (!write_all(fd.get(), content)) return false;
  if (sync && ::fsync(fd.get()) != 0) return false;
  return fd.close();
}

ExclusiveWrite create_file_exclusively(const std::filesystem::path& file, ByteView content) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    return ExclusiveWrite::already_exists;
  }
  // In the same folder, as link(2) cannot cross file systems; the UUID keeps racing writers off
  // each other's temporary file.
  std::filesystem::path temp = file;
  temp += ".";
  temp += new_uuid_v4();
  temp += ".part";
  if (!write_private_file(temp, content, /*sync=*/true)) {
    std::filesystem::remove(temp, ec);
    return ExclusiveWrite::failed;
  }
  // link(2) never replaces an existing name: of two racing writers exactly one wins.
  const int linked = ::link(temp.c_str(), file.c_str());
  // Saved at once, since the remove below may overwrite errno.
  const int link_error = errno;
  std::filesystem::remove(temp, ec);
  if (linked == 0) {
    sync_parent_folder(file);
    return ExclusiveWrite::created;
  }
  return link_error == EEXIST ? ExclusiveWrite::already_exists : ExclusiveWrite::failed;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  sync_parent_folder(to);
  return true;
}

std::optional<Bytes> read_whole_file(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  // Asked of the open descriptor, so the file checked is the file read even if the name changes
  // hands.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Bytes out;
  out.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

bool is_private_to_user(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return false;
  // Mode 0640 & 077 leaves 040, so a file its group may read is refused; 0600 leaves 0.
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace tambolin
