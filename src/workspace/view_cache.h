#pragma once
// The home view of the signed-in account, kept built between commands so that an edit costs
// what it changes rather than what the library holds.
//
// The cache keeps its own connection to the account's store and the view, built on the opened
// snapshot in place (the snapshot itself is not kept). Each operation queued through it is
// applied to the kept view; before every use the connection's `PRAGMA data_version` tells
// whether any other connection or process committed since, and the view is then rebuilt from
// the store, so it never shows what the store does not hold.
//
// A published view is shared with the session and never changed again. The cache therefore
// keeps two buffers: the published one and a spare that lags behind by the operations applied
// since; the next change brings the spare up to date, changes it and publishes it.
//
// Every published view has a stamp (view_stamp.h): an edit gives new numbers only to the parts
// it may have changed, a view built anew (a fetch, a discard, a write by another connection)
// keeps the numbers of the parts equal to the view published before it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "workspace/home_view.h"
#include "workspace/operation.h"
#include "workspace/view_stamp.h"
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
// view of the changed queue, rebuilt from the store; nullopt without a snapshot.
Result<std::optional<SharedJson>> change_queue_and_publish(
    const AppHandle& app, Session& session, const SignedInSession& copy, bool offline,
    const std::function<Status(WorkspaceStore&)>& change);

// Stores a fresh home record, sealed by the caller, as the snapshot (dropping the acknowledged
// operations it holds already, and deleting the sync error when the queue is empty) and
// publishes its view, built from the record in hand rather than read back.
Result<SharedJson> store_fetched_home(const AppHandle& app, Session& session,
                                      const SignedInSession& copy, Json record,
                                      ByteView sealed_record, bool offline);

// Whether the stored snapshot is exactly `text` (a home record as the service sent it), with no
// acknowledged operation waiting to be folded into it: a fetch that brings that text back has
// nothing to store. Any failure to tell answers false, and the fetch then stores the record.
bool snapshot_holds_text(const AppHandle& app, const SignedInSession& copy, std::string_view text);

// After a fetch that brought back the stored snapshot (snapshot_holds_text): deletes the sync
// error when the queue is empty, as storing the record would, and publishes the kept view,
// which needs no rebuilding. Fails with "No hay repertorio local." when the snapshot went.
Result<SharedJson> publish_unchanged_home(const AppHandle& app, Session& session,
                                          const SignedInSession& copy, bool offline);

// Drops the kept view and its connection: after a sign-out nothing of the
// account's decrypted library stays in memory.
void forget_cached_view();

// Whether an account's view is kept now.
bool holds_cached_view();

// A published view with its stamp (view_stamp.h).
struct StampedView {
  SharedJson view;
  std::shared_ptr<const ViewStamp> stamp;
};

// The stamp of a view the cache published (the current one, or the one before it); any other
// view is stamped by comparison with the current one, which takes a pass over both.
StampedView stamped_view(const SharedJson& view);

// The same for a view handed over as a value (a copy of a published one): when every part of it
// writes alike the current view's, the current view itself, and the value is dropped.
StampedView stamped_view(Json view);

}  // namespace tambolin
