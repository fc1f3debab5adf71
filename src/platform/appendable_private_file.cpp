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
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::nullopt;
  return std::optional<AppendablePrivateFile>(AppendablePrivateFile(std::move(fd)));
}

bool AppendablePrivateFile::append(ByteView bytes) { return fd_.valid() && write_all(fd_.get(), bytes); }

bool AppendablePrivateFile::sync_and_close() {
  if (!fd_.valid()) return false;
  const bool synced = ::fsync(fd_.get()) == 0;
  const bool closed = fd_.close();
  return synced && closed;
}

}  // namespace tambolin
