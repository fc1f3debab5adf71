/*
 * Keeps the home snapshot as one sealed row with id 1. Reading opens it with the store's key and
 * saving seals a JSON value over it, while the fetched variant takes bytes that are already sealed
 * and also empties `acknowledged`.
 */
#include "workspace/sealed_record.h"
#include "workspace/sqlite_transaction.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"

namespace tambolin {
namespace {
constexpr const char* kReadSnapshot = "SELECT data FROM snapshot WHERE id=1";
// The fixed id makes the first write insert and later ones replace the data, so no row has to
// exist beforehand.
constexpr const char* kWriteSnapshot =
    "INSERT INTO snapshot(id,data) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET data=excluded.data";
}  // namespace

Result<std::optional<Json>> read_snapshot(WorkspaceStore& store) {
  auto sealed = read_single_blob(store, kReadSnapshot);
  if (!sealed) return fail(sealed.error());
  // No row is a success with an empty optional, which keeps a store without a snapshot apart from
  // one that cannot be read.
  if (!*sealed) return std::optional<Json>{};
  auto opened = open_record(store.key(), **sealed);
  if (!opened) return fail(opened.error());
  return std::optional<Json>(std::move(*opened));
}

Status save_snapshot(WorkspaceStore& store, const Json& home) {
  auto sealed = seal_record(store, home);
  if (!sealed) return fail(sealed.error());
  auto written = execute_statement(store, kWriteSnapshot, {ByteView(*sealed)});
  if (!written) return fail(written.error());
  return ok();
}

// Both writes take effect together: if the delete fails, the early return lets the transaction's
// destructor roll the new snapshot back.
Status save_fetched_snapshot(WorkspaceStore& store, ByteView sealed_home) {
  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());
  if (auto w = execute_statement(store, kWriteSnapshot, {sealed_home}); !w) return fail(w.error());
  if (auto w = execute_statement(store, "DELETE FROM acknowledged", {}); !w) return fail(w.error());
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return ok();
}

}  // namespace tambolin
