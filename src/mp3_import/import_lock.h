#pragma once
// The process-wide lock that keeps MP3 imports one after the other and keeps the removal of an
// imported track from overlapping an import. It guards no data. A holder that leaves by an
// exception breaks it for the rest of the process, like a mutex whose owner died halfway.
#include <condition_variable>
#include <mutex>
#include <optional>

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

}  // namespace tambolin
