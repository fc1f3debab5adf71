#include "workspace/apply_operation.h"
#include "workspace/sealed_record.h"
#include "workspace/sqlite_transaction.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"

namespace tambolin {
namespace {
constexpr const char* kReadSnapshot = "SELECT data FROM snapshot WHERE id=1";
}

Result<std::optional<Json>> read_snapshot(WorkspaceStore& store) {
  auto sealed = read_single_blob(store, kReadSnapshot);
  if (!sealed) return fail(sealed.error());
  if (!*sealed) return std::optional<Json>{};
  auto opened = open_record(store.key(), **sealed);
  if (!opened) return fail(opened.error());
  return std::optional<Json>(std::move(*opened));
}

Status save_snapshot(WorkspaceStore& store, const Json& home) {
  auto sealed = seal_record(store, home);
  if (!sealed) return fail(sealed.error());
  auto written = execute_statement(
      store,
      "INSERT INTO snapshot(id,data) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
      {ByteView(*sealed)});
  if (!written) return fail(written.error());
  return ok();
}

Status acknowledge_operation(WorkspaceStore& store, const Operation& operation) {
  auto sealed_snapshot = read_single_blob(store, kReadSnapshot);
  if (!sealed_snapshot) return fail(sealed_snapshot.error());
  if (!*sealed_snapshot) return store_failure("query returned no rows");
  auto snapshot = open_record(store.key(), **sealed_snapshot);
  if (!snapshot) return fail(snapshot.error());
  apply_operation(*snapshot, operation);
  auto sealed = seal_record(store, *snapshot);
  if (!sealed) return fail(sealed.error());

  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());
  if (auto w = execute_statement(store, "UPDATE snapshot SET data=?1 WHERE id=1", {ByteView(*sealed)});
      !w) {
    return fail(w.error());
  }
  if (auto w = execute_statement(store, "DELETE FROM outbox WHERE id=?1",
                                 {std::string_view(operation.id)});
      !w) {
    return fail(w.error());
  }
  if (auto w = clear_sync_error(store); !w) return w;
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return ok();
}

}  // namespace tambolin
