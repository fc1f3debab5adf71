#include "workspace/home_view.h"

#include <utility>

#include "workspace/apply_operation.h"
#include "workspace/library_services.h"
#include "workspace/sqlite_transaction.h"
#include "workspace/store_rows.h"
#include "workspace/store_texts.h"

namespace tambolin {

Result<std::optional<Json>> load_workspace_view(WorkspaceStore& store) {
  // One transaction, so snapshot, queue and sync error come from one state of the file while
  // other connections write. Ending it without a commit (no snapshot, a failure) rolls back a
  // transaction that wrote nothing.
  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());

  auto snapshot = read_snapshot(store);
  if (!snapshot) return fail(snapshot.error());
  if (!*snapshot) return std::optional<Json>{};
  Json home = std::move(**snapshot);
  // Every view member is set on an object; a snapshot of any other shape is damaged.
  if (!home.is_object()) return fail(kDamagedRecord);

  auto queue = read_outbox(store);
  if (!queue) return fail(queue.error());
  bool any_blocked = false;
  for (const OutboxEntry& entry : *queue) {
    apply_operation(home, entry.operation);
    any_blocked = any_blocked || entry.blocked;
  }

  auto sync_error = read_sync_error(store);
  if (!sync_error) return fail(sync_error.error());

  Json sync = Json::object();
  sync["pending"] = queue->size();
  sync["blocked"] = any_blocked;
  sync["message"] = *sync_error ? std::move(**sync_error) : Json();
  home["sync"] = std::move(sync);

  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return std::optional<Json>(std::move(home));
}

Result<Json> publish_home(const AppHandle& app, Session& session, const SignedInSession& copy,
                          Json view, bool offline) {
  // The file checks run before the lock: it is held only to compare and to copy.
  apply_local_availability(app, copy, view);
  if (view.is_object()) view["offline_mode"] = offline;

  auto held = session.lock();
  if (!held) return fail(held.error());
  auto& signed_in = held->signed_in();
  if (!signed_in || !signed_in->same_account_as(copy)) return fail(kSessionChanged);
  signed_in->home = view;
  return view;
}

bool carried_offline_flag(const SignedInSession& copy) {
  if (!copy.id_token) return true;
  if (copy.home && copy.home->is_object()) {
    const auto flag = copy.home->find("offline_mode");
    if (flag != copy.home->end() && flag->is_boolean()) return flag->get<bool>();
  }
  return false;
}

Result<Json> require_local_home(const AppHandle& app, Session& session,
                                const SignedInSession& copy) {
  std::optional<Json> view;
  {
    auto store = open_workspace(app, copy);
    if (!store) return fail(store.error());
    auto loaded = load_workspace_view(*store);
    if (!loaded) return fail(loaded.error());
    if (!*loaded) return fail(kOpenLibraryFirst);
    view = std::move(*loaded);
  }  // the store closes before the publication
  return publish_home(app, session, copy, std::move(*view), carried_offline_flag(copy));
}

}  // namespace tambolin
