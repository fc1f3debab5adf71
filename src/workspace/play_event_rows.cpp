/*
 * Keeps plays waiting for upload as sealed rows in play_events, beside a running count per item in
 * local_play_counts. Recording adds the event and raises the count in one transaction. Reading a
 * batch removes nothing: events stay until they are deleted by id, so a batch whose upload failed
 * is read again. Deleting events leaves the counts alone.
 */
#include "workspace/sealed_record.h"
#include "workspace/sqlite_transaction.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"

namespace tambolin {
namespace {

// A member that is a JSON text, bound as text; anything else is bound as null.
SqlValue text_or_null(const Json& object, const char* name) {
  if (!object.is_object()) return SqlNull{};
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return SqlNull{};
  return std::string_view(found->get_ref<const std::string&>());
}

}  // namespace

Status record_play_event(WorkspaceStore& store, const Json& event) {
  auto sealed = seal_record(store, event);
  if (!sealed) return fail(sealed.error());
  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());
  auto inserted = execute_statement(store, "INSERT OR IGNORE INTO play_events(id,data) VALUES(?1,?2)",
                                    {text_or_null(event, "event_id"), ByteView(*sealed)});
  if (!inserted) return fail(inserted.error());
  // Zero means the insert was ignored, as for an event that is already stored, so recording the
  // same event again does not raise the count twice.
  if (*inserted != 0) {
    // The first play of an item inserts a count of 1 and later ones take the conflict branch, so
    // three plays leave 3.
    auto counted = execute_statement(
        store,
        "INSERT INTO local_play_counts(id,count) VALUES(?1,1) ON CONFLICT(id) DO UPDATE SET "
        "count=count+1",
        {text_or_null(event, "item_id")});
    if (!counted) return fail(counted.error());
  }
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return ok();
}

Result<std::vector<Json>> next_play_events(WorkspaceStore& store) {
  // With 60 events waiting, a call gives the 25 with the lowest rowids, and the same 25 again
  // until they are deleted.
  auto statement = prepare_bound(store, "SELECT data FROM play_events ORDER BY rowid LIMIT 25", {});
  if (!statement) return fail(statement.error());
  std::vector<Json> events;
  for (;;) {
    auto stepped = (*statement)->step();
    if (!stepped) return store_failure(stepped.error());
    if (*stepped == StepOutcome::done) break;
    auto sealed = read_data_column(**statement, 0);
    if (!sealed) return fail(sealed.error());
    auto opened = open_record(store.key(), *sealed);
    if (!opened) return fail(opened.error());
    events.push_back(std::move(*opened));
  }
  return events;
}

Status delete_play_events(WorkspaceStore& store, const std::vector<std::string>& event_ids) {
  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());
  // An id without a row deletes nothing and is no error, and an empty list just commits. The
  // deletions share one transaction, so they take effect together at the commit.
  for (const std::string& id : event_ids) {
    auto deleted = execute_statement(store, "DELETE FROM play_events WHERE id=?1",
                                     {std::string_view(id)});
    if (!deleted) return fail(deleted.error());
  }
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return ok();
}

}  // namespace tambolin
