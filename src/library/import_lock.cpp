/*
 * Serialises import work, first inside this process and then through a lock file across processes.
 * A successful acquire or try_acquire hands out a Hold, whose destructor gives the lock back
 * through release and reports whether the holder left by an exception. try_take_import_guard joins
 * both levels, process lock first.
 */
#include "library/import_lock.h"

#include <exception>
#include <utility>

#include "library/account_folders.h"

namespace tambolin {

// The count lets the destructor tell an exception thrown during the hold from one already in
// flight: a Hold made during unwinding starts at 1, still sees 1 at a normal end, and does not
// break the lock.
ImportLock::Hold::Hold(ImportLock& lock)
    : lock_(&lock), exceptions_at_entry_(std::uncaught_exceptions()) {}

ImportLock::Hold::Hold(Hold&& other) noexcept
    : lock_(other.lock_), exceptions_at_entry_(other.exceptions_at_entry_) {
  // Without this the moved-from Hold would release the lock a second time, under its new owner.
  other.lock_ = nullptr;
}

ImportLock::Hold::~Hold() {
  if (lock_ != nullptr) lock_->release(std::uncaught_exceptions() > exceptions_at_entry_);
}

std::optional<ImportLock::Hold> ImportLock::acquire() {
  std::unique_lock guard(mutex_);
  freed_.wait(guard, [this] { return !held_ || broken_; });
  if (broken_) return std::nullopt;
  held_ = true;
  return Hold(*this);
}

std::optional<ImportLock::Hold> ImportLock::try_acquire() {
  std::lock_guard guard(mutex_);
  if (held_ || broken_) return std::nullopt;
  held_ = true;
  return Hold(*this);
}

void ImportLock::release(bool broken) {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
    if (broken) broken_ = true;
  }
  // Wakes all waiters, since a broken lock must turn each of them away; otherwise one takes it and
  // the rest wait again.
  freed_.notify_all();
}

ImportLock& import_lock() {
  static ImportLock lock;
  return lock;
}

Result<AccountImportLock> take_account_import_lock(const AppHandle& app, std::string_view email,
                                                   LockFile::Wait wait) {
  const auto folder = imports_folder(app, email);
  // Neither busy nor held, so try_take_import_guard still succeeds, with the process lock alone.
  if (!folder) return AccountImportLock{};
  auto taken = LockFile::take(*folder / "import.lock", wait, kImportsFolderFailed);
  if (!taken) return fail(taken.error());
  if (!*taken) return AccountImportLock{.busy = true, .held = std::nullopt};
  return AccountImportLock{.busy = false, .held = std::move(*taken)};
}

Result<std::optional<ImportGuard>> try_take_import_guard(const AppHandle& app, std::string_view email) {
  auto in_process = import_lock().try_acquire();
  if (!in_process) return std::optional<ImportGuard>{};
  auto across_copies = take_account_import_lock(app, email, LockFile::Wait::no);
  if (!across_copies) return fail(across_copies.error());
  if (across_copies->busy) return std::optional<ImportGuard>{};
  // Members are destroyed in reverse order, so the lock file goes before the process lock.
  return std::optional<ImportGuard>(ImportGuard{std::move(*in_process), std::move(*across_copies)});
}

}  // namespace tambolin
