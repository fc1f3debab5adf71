#pragma once
// Giving up a change the service refused for good: it goes from the queue with the changes that
// only make sense with it, and the queue moves on.
#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "workspace/workspace_store.h"

namespace tambolin {

inline constexpr const char* kWaitForSync = "Espera a que termine la sincronización.";

// Deletes the first blocked operation and its dependants, undoes its effect on the imported
// files and clears the sync error, in one transaction. Without a blocked operation it changes
// nothing, the sync error included.
Status discard_blocked_change(WorkspaceStore& store);

// The command: refused while a sync run of this process or of another copy of the program on
// the account goes on, and keeps every run out until it ends; answers the rebuilt view.
Result<Json> discard_sync_change(const AppHandle& app, Session& session);

}  // namespace tambolin
