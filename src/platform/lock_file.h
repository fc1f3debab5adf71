#pragma once
// Guards that must hold across every copy of the program running on one account, not only
// within one process: an advisory lock on a small file of the account's private folders.
//
// The lock belongs to the open file description (an OFD lock), not to the process: closing
// some other descriptor of the file never drops it (closing any descriptor drops every POSIX
// lock a process holds on a file), two holders in one process exclude each other just as two
// processes do, and the system frees it when its holder ends, killed or not. It never touches
// the POSIX locks SQLite keeps on the store's files.
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/bytes.h"
#include "core/result.h"
#include "platform/file_descriptor.h"

namespace tambolin {

class LockFile {
 public:
  enum class Wait { no, yes };

  // Takes the lock on `file`, created with mode 0600 when missing. With Wait::no the answer is
  // nullopt while another holder has it; with Wait::yes the call waits until it is free. A
  // link under the name, a file that is not this user's own regular file, a file with another
  // name as well (a hard link), or any other failure of the system gives `failure_text`.
  static Result<std::optional<LockFile>> take(const std::filesystem::path& file, Wait wait,
                                              std::string_view failure_text);

  // Closing the one descriptor of the open file description frees its lock.
  LockFile(LockFile&& other) noexcept = default;
  LockFile& operator=(LockFile&& other) noexcept = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() = default;

  // Replaces the file's content with `note`, which others who find the lock held can read
  // (`lock_holder_note`). False when it cannot be written whole, and before anything is
  // written when the file has gained another name since it was taken.
  bool write_note(ByteView note);

 private:
  explicit LockFile(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

// Whether some holder (of this process or another) has the lock on `file`, found without
// taking it, so no holder is ever kept out by the look: nullopt while it is free or the file
// does not exist yet, otherwise the note its holder wrote (empty when none). Fails with
// `failure_text` like `LockFile::take`.
Result<std::optional<Bytes>> lock_holder_note(const std::filesystem::path& file,
                                              std::string_view failure_text);

// For a party that must never be kept waiting for good by something that only stands where a
// lock file should (the clearing of a folder): whether some holder has the lock on `file`.
// Something under the name that `LockFile::take` refuses (a link, a file with another name as
// well, another user's file, a folder, a file without read rights) is removed when no one
// holds a lock on it: no copy of the program could have taken it, and left there it would
// keep out every later take too. A folder is removed only when empty; one that stays counts as
// free. Fails with `failure_text` when the system cannot tell.
Result<bool> lock_held_removing_unusable(const std::filesystem::path& file, std::string_view failure_text);

}  // namespace tambolin
