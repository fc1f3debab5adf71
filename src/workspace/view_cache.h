#pragma once
// The home view of the signed-in account, kept built between commands so that an edit costs
// what it changes rather than what the library holds.
//
// The cache keeps its own connection to the account's store and the opened snapshot. Each
// operation queued through it is applied to the kept view; before every use the connection's
// `PRAGMA data_version` tells whether any other connection or process committed since, and the
// view is then rebuilt from the store, so it never shows what the store does not hold.
//
// A published view is shared with the session and never changed again. The cache therefore
// keeps two buffers: the published one and a spare that lags behind by the operations applied
// since; the next change brings the spare up to date, changes it and publishes it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "workspace/home_view.h"
#include "workspace/operation.h"
#include "workspace/workspace_store.h"

namespace tambolin {

// The account's current view, published with the offline flag; nullopt when the store holds no
// snapshot. Publishing again is skipped when the session already holds exactly that view.
Result<std::optional<SharedJson>> publish_cached_view(const AppHandle& app, Session& session,
                                                      const SignedInSession& copy, bool offline);

// Stores the operation at the end of the queue and publishes the view with it applied. Fails
// with "Abre tu biblioteca con conexión por primera vez." when the store has no snapshot.
Result<SharedJson> queue_cached_operation(const AppHandle& app, Session& session,
                                          const SignedInSession& copy, const Operation& operation,
                                          bool offline);

// Runs `change` on the cache's connection (the discard of a refused change), then publishes the
// view of the changed queue, rebuilt from the kept snapshot; nullopt without a snapshot.
Result<std::optional<SharedJson>> change_queue_and_publish(
    const AppHandle& app, Session& session, const SignedInSession& copy, bool offline,
    const std::function<Status(WorkspaceStore&)>& change);

// Stores a fresh home record, sealed by the caller, as the snapshot (dropping the acknowledged
// operations it holds already, and deleting the sync error when the queue is empty) and
// publishes its view, built from the record in hand rather than read back.
Result<SharedJson> store_fetched_home(const AppHandle& app, Session& session,
                                      const SignedInSession& copy, Json record,
                                      ByteView sealed_record, bool offline);

// Drops the kept view, its snapshot and its connection: after a sign-out nothing of the
// account's decrypted library stays in memory.
void forget_cached_view();

// Whether an account's view is kept now.
bool holds_cached_view();

// The compact JSON text of a view; for the view the cache published last it is put together
// from the texts of the parts that did not change.
std::string cached_view_text(const SharedJson& view);

}  // namespace tambolin
