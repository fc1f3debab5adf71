#include <algorithm>
#include <cstdint>
#include <utility>

#include "workspace/apply_operation.h"
#include "workspace/sealed_record.h"
#include "workspace/sqlite_transaction.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"

namespace tambolin {
namespace {

// An acknowledged row's operation, opened and read as an outbox row's is.
Result<Operation> operation_in_column(WorkspaceStore& store, const SqliteStatement& statement, int index) {
  auto sealed = read_data_column(statement, index);
  if (!sealed) return fail(sealed.error());
  auto text = open_record_text(store.key(), *sealed);
  if (!text) return fail(text.error());
  return operation_from_record_text(*text);
}

}  // namespace

Status acknowledge_operation(WorkspaceStore& store, const Operation& operation) {
  auto sealed = seal_record(store, operation_to_json(operation));
  if (!sealed) return fail(sealed.error());

  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());
  // The operation waits to be folded into a snapshot, so there must be one; the check does not
  // read the snapshot itself.
  auto recorded = execute_statement(
      store, "INSERT INTO acknowledged(data) SELECT ?1 WHERE EXISTS(SELECT 1 FROM snapshot WHERE id=1)",
      {ByteView(*sealed)});
  if (!recorded) return fail(recorded.error());
  if (*recorded == 0) return store_failure("query returned no rows");
  if (auto w = execute_statement(store, "DELETE FROM outbox WHERE id=?1", {std::string_view(operation.id)});
      !w) {
    return fail(w.error());
  }
  if (auto w = clear_sync_error(store); !w) return w;
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return ok();
}

Result<std::vector<Operation>> read_acknowledged(WorkspaceStore& store) {
  auto statement = prepare_bound(store, "SELECT data FROM acknowledged ORDER BY seq", {});
  if (!statement) return fail(statement.error());
  std::vector<Operation> operations;
  for (;;) {
    auto stepped = (*statement)->step();
    if (!stepped) return store_failure(stepped.error());
    if (*stepped == StepOutcome::done) break;
    auto operation = operation_in_column(store, **statement, 0);
    if (!operation) return fail(operation.error());
    operations.push_back(std::move(*operation));
  }
  return operations;
}

Status fold_acknowledged(WorkspaceStore& store) {
  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());
  // Taking the rows out first takes the write lock, so no other connection can replace the
  // snapshot between its read below and its write.
  std::vector<std::pair<std::int64_t, Operation>> taken;
  {
    auto statement = prepare_bound(store, "DELETE FROM acknowledged RETURNING seq,data", {});
    if (!statement) return fail(statement.error());
    for (;;) {
      auto stepped = (*statement)->step();
      if (!stepped) return store_failure(stepped.error());
      if (*stepped == StepOutcome::done) break;
      auto operation = operation_in_column(store, **statement, 1);
      if (!operation) return fail(operation.error());
      taken.emplace_back((*statement)->column_int(0), std::move(*operation));
    }
  }
  // Nothing to fold: the transaction ends without a write.
  if (taken.empty()) return ok();
  // RETURNING promises no order.
  std::ranges::sort(taken, {}, &std::pair<std::int64_t, Operation>::first);

  auto snapshot = read_snapshot(store);
  if (!snapshot) return fail(snapshot.error());
  if (!*snapshot) return store_failure("query returned no rows");
  for (const auto& entry : taken) apply_operation(**snapshot, entry.second);
  auto sealed = seal_record(store, **snapshot);
  if (!sealed) return fail(sealed.error());
  if (auto w = execute_statement(store, "UPDATE snapshot SET data=?1 WHERE id=1", {ByteView(*sealed)}); !w) {
    return fail(w.error());
  }
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return ok();
}

}  // namespace tambolin
