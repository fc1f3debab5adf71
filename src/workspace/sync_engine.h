#pragma once
// Sends the queued local changes to the service, one at a time in queue order, and records each
// accepted one as done as soon as the service accepts it.
#include <atomic>
#include <memory>
#include <optional>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/lock_file.h"

namespace tambolin {

// Holds the process-wide sync flag for one run when it was free, and frees it on every way out
// (return, exception, the task being dropped).
class SyncRunClaim {
 public:
  SyncRunClaim();
  ~SyncRunClaim();
  SyncRunClaim(const SyncRunClaim&) = delete;
  SyncRunClaim& operator=(const SyncRunClaim&) = delete;

  bool owns() const { return owns_; }

 private:
  bool owns_;
};

// Whether a sync run holds the flag; read without taking it.
bool workspace_sync_running();

// The same claim against the other copies of the program on the account: the account's sync
// lock file, taken without waiting; nullopt while another holder (of any process) has it.
// Fails with the store folder's texts.
Result<std::optional<LockFile>> take_account_sync_lock(const AppHandle& app, const SignedInSession& account);

// One sync run: the token renewal, the queue pushed in order, the final fetch when the queue was
// sent whole or met a blocked change. Failures after the renewal are recorded as the sync error
// and answered with the local view; `retry` first unblocks a refused change. A second run while
// one goes on answers the current view at once.
Result<Json> sync_outbox(const AppHandle& app, Session& session, bool retry);

// The same view, shared with the session instead of copied.
Result<std::shared_ptr<const Json>> sync_outbox_shared(const AppHandle& app, Session& session, bool retry);

}  // namespace tambolin
