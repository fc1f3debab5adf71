/*
 * Turns the stored snapshot, the acknowledged operations and the queue into the view the page
 * shows, and hands it to the session. Data runs from read_view_parts, which reads the store and
 * applies what was acknowledged, through build_view, which applies the queue on top, to a
 * publishing function that adds the imported tracks' availability and `offline_mode`. Publishing
 * works against the session copy its caller took earlier: under the lock, the view is kept only if
 * the session still matches that copy.
 */
#include "workspace/home_view.h"

#include <utility>

#include "workspace/apply_operation.h"
#include "workspace/library_services.h"
#include "workspace/sqlite_transaction.h"
#include "workspace/store_rows.h"
#include "workspace/store_texts.h"
#include "workspace/view_cache.h"

namespace tambolin {

Result<std::optional<StoreViewParts>> read_view_parts(WorkspaceStore& store) {
  // One transaction, so snapshot, queue and sync error come from one state of the file while
  // other connections write. Ending it without a commit (no snapshot, a failure) rolls back a
  // transaction that wrote nothing.
  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());

  auto snapshot = read_snapshot(store);
  if (!snapshot) return fail(snapshot.error());
  if (!*snapshot) return std::optional<StoreViewParts>{};
  // Every view member is set on an object; a snapshot of any other shape is damaged.
  if (!(*snapshot)->is_object()) return fail(kDamagedRecord);
  // What the service accepted since the snapshot was fetched is part of the confirmed record.
  auto acknowledged = read_acknowledged(store);
  if (!acknowledged) return fail(acknowledged.error());
  // Acknowledged operations go in here, before build_view applies the queue, so a queued change
  // works on top of what the service already accepted.
  for (const Operation& operation : *acknowledged) apply_operation(**snapshot, operation);

  auto queue = read_outbox(store);
  if (!queue) return fail(queue.error());
  auto sync_error = read_sync_error(store);
  if (!sync_error) return fail(sync_error.error());

  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  // Without a stored sync error a default Json, which is null, takes its place, so `message`
  // always holds a value.
  return std::optional<StoreViewParts>(StoreViewParts{
      std::move(**snapshot), std::move(*queue), *sync_error ? std::move(**sync_error) : Json()});
}

Json sync_status(const std::vector<OutboxEntry>& queue, const Json& message) {
  bool any_blocked = false;
  // One blocked entry marks the whole queue: three entries with only the second blocked give
  // `pending` 3 and `blocked` true.
  for (const OutboxEntry& entry : queue) any_blocked = any_blocked || entry.blocked;
  Json sync = Json::object();
  sync["pending"] = queue.size();
  sync["blocked"] = any_blocked;
  sync["message"] = message;
  return sync;
}

Json build_view(Json snapshot, const std::vector<OutboxEntry>& queue, const Json& message) {
  // The order of the queue matters, as each operation is applied to the result of those before it.
  // The snapshot must be an object, which read_view_parts checks: nlohmann's operator[] with a
  // member name throws on an array or a text.
  for (const OutboxEntry& entry : queue) apply_operation(snapshot, entry.operation);
  snapshot["sync"] = sync_status(queue, message);
  return snapshot;
}

Result<std::optional<Json>> load_workspace_view(WorkspaceStore& store) {
  auto parts = read_view_parts(store);
  if (!parts) return fail(parts.error());
  if (!*parts) return std::optional<Json>{};
  return std::optional<Json>(build_view(std::move((*parts)->snapshot), (*parts)->queue, (*parts)->message));
}

Result<Json> publish_home(const AppHandle& app, Session& session, const SignedInSession& copy,
                          Json view, bool offline) {
  // The file checks run before the lock: it is held only to compare and to copy.
  apply_local_availability(app, copy, view);
  if (view.is_object()) view["offline_mode"] = offline;

  auto held = session.lock();
  if (!held) return fail(held.error());
  auto& signed_in = held->signed_in();
  // The account may have changed while the files were checked; without this comparison one
  // account's library could land in another's session.
  if (!signed_in || !signed_in->same_account_as(copy)) return fail(kSessionChanged);
  signed_in->home = view;
  return view;
}

Result<SharedJson> publish_shared_home(const AppHandle& app, Session& session,
                                       const SignedInSession& copy,
                                       const std::shared_ptr<Json>& view, bool offline) {
  // Both changes come before the sharing step, because from then on the session holds this very
  // object and not a copy.
  apply_local_availability(app, copy, *view);
  if (view->is_object()) (*view)["offline_mode"] = offline;
  return share_completed_home(session, copy, view);
}

Result<SharedJson> share_completed_home(Session& session, const SignedInSession& copy,
                                        const std::shared_ptr<Json>& view) {
  auto held = session.lock();
  if (!held) return fail(held.error());
  auto& signed_in = held->signed_in();
  if (!signed_in || !signed_in->same_account_as(copy)) return fail(kSessionChanged);
  SharedJson shared = view;
  signed_in->home = shared;
  return shared;
}

bool carried_offline_flag(const SignedInSession& copy) {
  // A missing token outweighs the last view: without one the answer is true even if that view says
  // `offline_mode` false.
  if (!copy.id_token) return true;
  if (copy.home && copy.home->is_object()) {
    const auto flag = copy.home->find("offline_mode");
    if (flag != copy.home->end() && flag->is_boolean()) return flag->get<bool>();
  }
  return false;
}

Result<SharedJson> require_local_home_shared(const AppHandle& app, Session& session,
                                             const SignedInSession& copy) {
  auto published = publish_cached_view(app, session, copy, carried_offline_flag(copy));
  if (!published) return fail(published.error());
  // An empty result is not a store failure, so it gets a text of its own.
  if (!*published) return fail(kOpenLibraryFirst);
  return std::move(**published);
}

Result<Json> require_local_home(const AppHandle& app, Session& session,
                                const SignedInSession& copy) {
  auto view = require_local_home_shared(app, session, copy);
  if (!view) return fail(view.error());
  // Copies the whole view, since the shared one is const; the caller may change its copy freely.
  return **view;
}

}  // namespace tambolin
