/*
 * Fills and reads the outbox table, whose data column holds each queued operation's JSON in sealed
 * form. Queuing inserts one row and answers the home view loaded after the insert; reading opens
 * the rows in seq order and parses them back into operations.
 */
#include "workspace/home_view.h"
#include "workspace/sealed_record.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"

namespace tambolin {

Result<std::vector<OutboxEntry>> read_outbox(WorkspaceStore& store) {
  auto statement = prepare_bound(store, "SELECT data,blocked FROM outbox ORDER BY seq", {});
  if (!statement) return fail(statement.error());
  std::vector<OutboxEntry> entries;
  for (;;) {
    auto stepped = (*statement)->step();
    if (!stepped) return store_failure(stepped.error());
    if (*stepped == StepOutcome::done) break;
    // One row that cannot be read, opened or parsed fails the whole call, so a caller never gets a
    // list with gaps.
    auto sealed = read_data_column(**statement, 0);
    if (!sealed) return fail(sealed.error());
    auto text = open_record_text(store.key(), *sealed);
    if (!text) return fail(text.error());
    auto operation = operation_from_record_text(*text);
    if (!operation) return fail(operation.error());
    entries.push_back(OutboxEntry{std::move(*operation), (*statement)->column_int(1) != 0});
  }
  return entries;
}

Result<Json> queue_operation_row(WorkspaceStore& store, const Operation& operation) {
  auto before = load_workspace_view(store);
  if (!before) return fail(before.error());
  // Checked before the insert: without a local home the operation is refused and the outbox stays
  // as it was.
  if (!*before) return fail(kOpenLibraryOnlineFirst);

  auto sealed = seal_record(store, operation_to_json(operation));
  if (!sealed) return fail(sealed.error());
  // OR IGNORE turns a uniqueness conflict into no insert instead of an error: the row already
  // there stays, and the view is still answered.
  auto inserted = execute_statement(store, "INSERT OR IGNORE INTO outbox(id,data) VALUES(?1,?2)",
                                    {std::string_view(operation.id), ByteView(*sealed)});
  if (!inserted) return fail(inserted.error());

  auto after = load_workspace_view(store);
  if (!after) return fail(after.error());
  if (!*after) return fail(kNoLocalHome);
  return std::move(**after);
}

}  // namespace tambolin
