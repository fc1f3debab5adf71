#include "workspace/sealed_record.h"
#include "workspace/sqlite_transaction.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"

namespace tambolin {

Result<std::optional<Json>> read_sync_error(WorkspaceStore& store) {
  auto sealed = read_single_blob(store, "SELECT data FROM sync_error WHERE id=1");
  if (!sealed) return fail(sealed.error());
  if (!*sealed) return std::optional<Json>{};
  auto opened = open_record(store.key(), **sealed);
  if (!opened) return fail(opened.error());
  return std::optional<Json>(std::move(*opened));
}

Status record_sync_error(WorkspaceStore& store, const std::optional<std::string>& operation_id,
                         const SyncError& text) {
  auto sealed = seal_record(store, Json(text));
  if (!sealed) return fail(sealed.error());
  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());
  if (operation_id) {
    auto blocked = execute_statement(store, "UPDATE outbox SET blocked=1 WHERE id=?1",
                                     {std::string_view(*operation_id)});
    if (!blocked) return fail(blocked.error());
  }
  auto stored = execute_statement(
      store,
      "INSERT INTO sync_error(id,data) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
      {ByteView(*sealed)});
  if (!stored) return fail(stored.error());
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return ok();
}

// The sync error is deleted by its one id: a DELETE of a whole table writes its root page even
// when it holds no row, and that write makes every other connection (the kept view's) read the
// whole library back, which an unchanged sync would otherwise never cost.
Status unblock_outbox(WorkspaceStore& store) {
  return execute_store_batch(store,
                             "UPDATE outbox SET blocked=0 WHERE blocked<>0; DELETE FROM sync_error WHERE id=1;");
}

Status clear_sync_error(WorkspaceStore& store) {
  auto cleared = execute_statement(store, "DELETE FROM sync_error WHERE id=1", {});
  if (!cleared) return fail(cleared.error());
  return ok();
}

}  // namespace tambolin
