#pragma once
// The process-wide lock that keeps MP3 imports one after the other and keeps the removal of an
// imported track, and the purge of removed ones, from overlapping an import. It guards no data.
// A holder that leaves by an exception breaks it for the rest of the process, like a mutex
// whose owner died halfway. It sits with the account's folders, below both the import and the
// store's purge, which both need it.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/lock_file.h"

namespace tambolin {

class ImportLock {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class ImportLock;
    explicit Hold(ImportLock& lock);
    ImportLock* lock_;
    int exceptions_at_entry_;
  };

  ImportLock() = default;
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;

  // Waits while another holder has it; nullopt when the lock is broken.
  std::optional<Hold> acquire();
  // Never waits; nullopt when it is held or broken.
  std::optional<Hold> try_acquire();

 private:
  void release(bool broken);

  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
  bool broken_ = false;
};

// The one lock of this process.
ImportLock& import_lock();

// The same lock across the copies of the program on one account: a lock file in the account's
// imports folder, `import.lock`, taken after `import_lock()` and held as long.
struct AccountImportLock {
  bool busy = false;              // another holder has it (only with LockFile::Wait::no)
  std::optional<LockFile> held;   // none when busy, or when the imports folder cannot be
                                  // prepared: nothing can be written in it then, and each
                                  // file's import reports the folder's text
};

// Fails with "No pudimos abrir tu biblioteca importada." when the lock file cannot be used.
Result<AccountImportLock> take_account_import_lock(const AppHandle& app, std::string_view email,
                                                   LockFile::Wait wait);

// Both locks, taken without waiting, for work that must never overlap an import of this
// process or of another copy, and must never wait behind one either.
struct ImportGuard {
  ImportLock::Hold in_process;
  AccountImportLock across_copies;  // never busy here
};

// nullopt while an import holds either lock (or the process's lock is broken). Fails like
// `take_account_import_lock`.
Result<std::optional<ImportGuard>> try_take_import_guard(const AppHandle& app, std::string_view email);

}  // namespace tambolin
