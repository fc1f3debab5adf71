/*
 * Tests the rows behind the offline workspace: the snapshot, the queued operations, the sync
 * error, local files and play events. An operation moves from outbox to acknowledged and from
 * there into the snapshot, through queue_operation_row, acknowledge_operation and
 * fold_acknowledged, and load_workspace_view must show the same library at each stage. A snapshot
 * has to be saved before anything can be queued or acknowledged. Results are read back through the
 * store's functions and by counting rows, and one test opens a second connection to see only what
 * was committed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/home_view.h"
#include "workspace/json_equality.h"
#include "workspace/sealed_record.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"
#include "workspace_fixture.h"

namespace tambolin::testing {
namespace {

class StoreRows : public WorkspaceFixture {
 protected:
  // Inserts an outbox row as the queue would, without going through the view.
  void insert_row(WorkspaceStore& store, const Json& record, const std::string& id) {
    // Sealed with the store's own key, so read_outbox can open it. The id column is given
    // separately and is not taken from the record.
    auto sealed = seal_record(store, record);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(execute_statement(store, "INSERT INTO outbox(id,data) VALUES(?1,?2)",
                                  {std::string_view(id), ByteView(*sealed)}));
  }
  // A table name cannot be bound as a parameter, so it is joined into the SQL; callers pass
  // literals. count(*) yields one row even for an empty table, so step() must report a row.
  std::int64_t count(WorkspaceStore& store, const char* table) {
    auto statement = store.connection().statement(std::string("SELECT count(*) FROM ") + table);
    EXPECT_TRUE(statement);
    EXPECT_EQ((*statement)->step().value(), StepOutcome::row);
    return (*statement)->column_int(0);
  }
};

// sync describes the queue and is no part of a snapshot, so it has to go before a view is compared
// with one. The view is taken by value, which leaves the caller's copy whole.
Json without_sync(Json view) {
  view.erase("sync");
  return view;
}

TEST_F(StoreRows, AcknowledgingEveryQueuedOperationGivesTheViewsRecord) {
  const Json tracks_ab = Json::parse(R"([{"id":"T1","title":"Uno"},{"id":"T3","title":"Tres"}])");
  // The queues cover an empty one; a playlist created and edited while queued, with a reorder
  // naming two of its three items; edits that end in deleting the playlist; and imports, with an
  // add_local lacking item_ids and a kind that is unknown. The test does not spell out each
  // outcome: it requires that view and fold agree.
  const std::vector<std::vector<Operation>> queues = {
      {},
      {op("a", "create", "PL-W-1", {{"name", "Nueva"}, {"tracks", tracks_ab}, {"item_ids", {"T1", "T3"}}}),
       op("b", "add_local", "PL-W-1", {{"tracks", {{{"id", "LOCAL-W-1"}, {"source", "windows_local"}}}}, {"item_ids", {"LOCAL-W-1"}}}),
       op("c", "reorder", "PL-W-1", {{"tracks", Json::array()}, {"item_ids", {"LOCAL-W-1", "T3"}}})},
      {op("d", "rename", "PL-1", {{"name", "Show 2"}}),
       op("e", "remove", "PL-1", {{"tracks", Json::array()}, {"item_ids", {"T1"}}}),
       op("f", "add", "PL-2", {{"tracks", {track("T3")}}, {"item_ids", {"T3"}}}),
       op("g", "delete", "PL-1", {{"name", "Show 2"}})},
      {op("h", "import", "", {{"tracks", {{{"id", "LOCAL-W-9"}, {"source", "windows_local"}}}}}),
       op("i", "add_local", "PL-2", {{"tracks", {{{"id", "LOCAL-W-9"}}}}}),
       op("j", "delete_import", "", {{"item_id", "LOCAL-W-9"}}),
       op("k", "unknown", "PL-2", Json::object())},
  };
  int n = 0;
  for (const auto& queue : queues) {
    SCOPED_TRACE("queue " + std::to_string(n));
    // A new address means a new store file, so each queue starts without rows from the one before.
    // n rises only here, after the trace used it, so both carry the same number.
    account.email = "cuenta" + std::to_string(n++) + "@example.com";
    auto store = open_store();
    ASSERT_TRUE(save_snapshot(store, sample_snapshot()));
    for (const Operation& o : queue) ASSERT_TRUE(queue_operation_row(store, o));
    // Given without an id, so no row is blocked. The message must appear in the view and vanish
    // once an operation is acknowledged.
    ASSERT_TRUE(record_sync_error(store, std::nullopt, "Sin conexión"));

    auto view = load_workspace_view(store);
    // There are two ways to have no view: the load failed, or it succeeded and found none. error()
    // may be read only in the first case, hence the choice in the message.
    ASSERT_TRUE(view && *view) << (view ? "no view" : view.error());
    EXPECT_EQ((**view)["sync"]["pending"], queue.size());
    EXPECT_EQ((**view)["sync"]["message"], "Sin conexión");

    // The list is read in full before the loop, because each acknowledgement deletes the row it
    // came from.
    auto outbox = read_outbox(store);
    ASSERT_TRUE(outbox);
    ASSERT_EQ(outbox->size(), queue.size());
    for (const OutboxEntry& entry : *outbox) ASSERT_TRUE(acknowledge_operation(store, entry.operation));
    EXPECT_EQ(count(store, "outbox"), 0);
    // With an empty queue nothing was acknowledged, so the sync error is still there and is not
    // counted.
    if (!queue.empty()) {
      EXPECT_EQ(count(store, "sync_error"), 0);
    }

    // Done but not folded: the snapshot row is as it was and every view still shows them.
    EXPECT_EQ(read_snapshot(store).value().value(), sample_snapshot());
    auto acknowledged = load_workspace_view(store);
    ASSERT_TRUE(acknowledged && *acknowledged);
    // sync is left out because pending has dropped from the queue's size to 0; the library itself
    // must not change.
    EXPECT_TRUE(json_equal(without_sync(**acknowledged), without_sync(**view)));
    EXPECT_EQ((**acknowledged)["sync"]["pending"], 0);

    // Folding must store what the view already showed, or the library would seem to change at the
    // moment of merging.
    ASSERT_TRUE(fold_acknowledged(store));
    auto snapshot = read_snapshot(store);
    ASSERT_TRUE(snapshot && *snapshot);
    EXPECT_TRUE(json_equal(**snapshot, without_sync(**view)))
        << (**snapshot).dump() << "\n" << without_sync(**view).dump();
    // Rows left behind would be applied a second time to a snapshot that already contains them.
    EXPECT_EQ(count(store, "acknowledged"), 0);
  }
}

TEST_F(StoreRows, AcknowledgementFailingHalfwayChangesNothing) {
  auto store = open_store();
  ASSERT_TRUE(save_snapshot(store, sample_snapshot()));
  const Operation rename = op("op-1", "rename", "PL-1", {{"name", "Otro"}});
  ASSERT_TRUE(queue_operation_row(store, rename));
  // Leaves a blocked row and a message, both of which a completed acknowledgement would remove, so
  // half-done work would show.
  ASSERT_TRUE(record_sync_error(store, "op-1", "Rechazado"));
  // Only this connection sees the trigger: the snapshot update succeeds, the delete aborts.
  ASSERT_TRUE(store.connection().execute_batch(
      "CREATE TEMP TRIGGER stop_delete BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT,'x'); END"));

  auto acknowledged = acknowledge_operation(store, rename);
  ASSERT_FALSE(acknowledged);
  // RAISE passes x on as SQLite's message. ABORT undoes only the failing statement, so the earlier
  // writes are gone only if the whole transaction is rolled back; the next check makes sure that
  // none is left open.
  EXPECT_EQ(acknowledged.error(), std::string(kStoreFailurePrefix) + "x");
  EXPECT_FALSE(store.connection().in_transaction());

  auto fresh = open_store();  // another connection sees only what was committed
  EXPECT_EQ(read_snapshot(fresh).value().value(), sample_snapshot());
  EXPECT_TRUE(read_acknowledged(fresh).value().empty());
  EXPECT_EQ(read_sync_error(fresh).value().value(), "Rechazado");
  auto outbox = read_outbox(fresh);
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 1u);
  EXPECT_TRUE((*outbox)[0].blocked);
}

TEST_F(StoreRows, AcknowledgementEdges) {
  auto store = open_store();
  const Operation rename = op("gone", "rename", "PL-1", {{"name", "Otro"}});
  auto without_snapshot = acknowledge_operation(store, rename);
  ASSERT_FALSE(without_snapshot);
  EXPECT_TRUE(without_snapshot.error().starts_with(kStoreFailurePrefix));
  // The refusal must leave no row, or the operation would be applied to a snapshot saved later.
  EXPECT_EQ(count(store, "acknowledged"), 0);

  // An operation whose row is already gone is still recorded and clears the sync error.
  ASSERT_TRUE(save_snapshot(store, sample_snapshot()));
  ASSERT_TRUE(record_sync_error(store, std::nullopt, "Error"));
  ASSERT_TRUE(acknowledge_operation(store, rename));
  EXPECT_FALSE(read_sync_error(store).value().has_value());
  EXPECT_EQ(load_workspace_view(store).value().value()["playlists"][0]["name"], "Otro");
  ASSERT_TRUE(fold_acknowledged(store));
  EXPECT_EQ(read_snapshot(store).value().value()["playlists"][0]["name"], "Otro");

  // Folding nothing leaves the snapshot row untouched.
  const Bytes sealed = read_single_blob(store, "SELECT data FROM snapshot WHERE id=1").value().value();
  ASSERT_TRUE(fold_acknowledged(store));
  // Sealing the same content twice gives different bytes, so equal bytes prove that the row was
  // not rewritten.
  EXPECT_EQ(read_single_blob(store, "SELECT data FROM snapshot WHERE id=1").value().value(), sealed);
}

TEST_F(StoreRows, FoldKeepsTheOrderAcceptedAndAFetchedSnapshotDropsWhatItHolds) {
  auto store = open_store();
  ASSERT_TRUE(save_snapshot(store, sample_snapshot()));
  // Applied the other way round, the rename would be lost with the playlist.
  ASSERT_TRUE(acknowledge_operation(store, op("a", "create", "PL-W-1", {{"name", "Nueva"}, {"tracks", Json::array()}})));
  ASSERT_TRUE(acknowledge_operation(store, op("b", "rename", "PL-W-1", {{"name", "Final"}})));
  ASSERT_TRUE(fold_acknowledged(store));
  // A created playlist goes to the front, so index 0 is now PL-W-1 and no longer PL-1.
  EXPECT_EQ(read_snapshot(store).value().value()["playlists"][0]["name"], "Final");

  ASSERT_TRUE(acknowledge_operation(store, op("c", "rename", "PL-1", {{"name", "Vieja"}})));
  Json fetched = sample_snapshot();
  fetched["display_name"] = "Ana Quispe";
  // A fetched snapshot is taken to contain the accepted operations already, so those waiting are
  // dropped and not applied on top of it.
  ASSERT_TRUE(save_fetched_snapshot(store, seal_record(store, fetched).value()));
  EXPECT_EQ(count(store, "acknowledged"), 0);
  // The fetched record replaces the folded one entirely: PL-W-1 is gone, PL-1 is first again, and
  // its name is Show, not Vieja.
  EXPECT_EQ(load_workspace_view(store).value().value()["playlists"][0]["name"], "Show");
}

// A store written before operations waited as acknowledged gets their table when opened.
TEST_F(StoreRows, StoreWithoutTheAcknowledgedTableOpens) {
  // SQLite creates a missing file but not a missing folder.
  std::filesystem::create_directories(store_file().parent_path());
  {
    // The surrounding block closes this connection before the store is opened the usual way.
    auto old = SqliteConnection::open(store_file().string(), SqliteConnection::kOpenFlags);
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->execute_batch(
        "PRAGMA journal_mode=WAL; CREATE TABLE snapshot (id INTEGER PRIMARY KEY CHECK(id=1), data BLOB NOT "
        "NULL); CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT NULL, data BLOB "
        "NOT NULL, blocked INTEGER NOT NULL DEFAULT 0); CREATE TABLE sync_error (id INTEGER PRIMARY KEY "
        "CHECK(id=1), data BLOB NOT NULL);"));
  }
  auto store = open_store();
  ASSERT_TRUE(save_snapshot(store, sample_snapshot()));
  const Operation rename = op("a", "rename", "PL-1", {{"name", "Otro"}});
  ASSERT_TRUE(queue_operation_row(store, rename));
  // This needs the acknowledged table, which the statements above did not create.
  ASSERT_TRUE(acknowledge_operation(store, rename));
  EXPECT_EQ(load_workspace_view(store).value().value()["playlists"][0]["name"], "Otro");
}

TEST_F(StoreRows, QueueRowNeedsASnapshotAndKeepsTheFirstOfAnId) {
  auto store = open_store();
  // A queued edit is shown on top of a snapshot; without one there is nothing to apply it to, so
  // the call is refused and stores no row.
  auto refused = queue_operation_row(store, op("x", "rename", "PL-1", {{"name", "A"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kOpenLibraryOnlineFirst);
  EXPECT_EQ(count(store, "outbox"), 0);

  ASSERT_TRUE(save_snapshot(store, sample_snapshot()));
  auto first = queue_operation_row(store, op("x", "rename", "PL-1", {{"name", "A"}}));
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["playlists"][0]["name"], "A");
  // The same id with another payload succeeds but changes nothing: the name stays A and one
  // operation is pending. Repeating a request therefore does not queue it twice.
  auto second = queue_operation_row(store, op("x", "rename", "PL-1", {{"name", "B"}}));
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["playlists"][0]["name"], "A");
  EXPECT_EQ((*second)["sync"]["pending"], 1);
}

TEST_F(StoreRows, OutboxRecordShapes) {
  auto store = open_store();
  // A record may be an array in the order id, kind, playlist, payload, or an object with those
  // names.
  insert_row(store, Json::parse(R"(["a1","rename","PL-1",{"name":"Arr"}])"), "a1");
  // A null payload is accepted as long as the member is present, and an extra member is ignored.
  insert_row(store, Json::parse(R"({"id":"a2","kind":"add","playlist_id":"PL-1","payload":null,"extra":5})"), "a2");
  auto outbox = read_outbox(store);
  ASSERT_TRUE(outbox) << outbox.error();
  ASSERT_EQ(outbox->size(), 2u);
  EXPECT_EQ((*outbox)[0].operation.kind, "rename");
  EXPECT_EQ((*outbox)[0].operation.payload, (Json{{"name", "Arr"}}));
  EXPECT_EQ((*outbox)[1].operation.id, "a2");
  EXPECT_TRUE((*outbox)[1].operation.payload.is_null());

  // In order: one element too few, one too many, no payload, an id that is not text, a repeated
  // kind even with an equal value, and JSON that is neither array nor object.
  const char* unreadable[] = {
      R"(["a","b","c"])",
      R"(["a","b","c",{},5])",
      R"({"id":"a","kind":"b","playlist_id":"c"})",
      R"({"id":1,"kind":"b","playlist_id":"c","payload":{}})",
      R"({"id":"a","kind":"b","playlist_id":"c","payload":{},"kind":"b"})",
      R"("text")",
  };
  for (const char* text : unreadable) {
    auto read = operation_from_record_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().starts_with(kStoreFailurePrefix)) << text;
  }
  // Repeated members inside the payload are the payload's business.
  EXPECT_TRUE(operation_from_record_text(
      R"({"id":"a","kind":"b","playlist_id":"c","payload":{"x":1,"x":2}})"));

  // One row under another key fails the whole read.
  Key other;
  other.fill(1);
  auto sealed = seal_json(other, operation_to_json(op("z", "delete", "PL-1", Json::object())));
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(execute_statement(store, "INSERT INTO outbox(id,data) VALUES(?1,?2)",
                                {std::string_view("z"), ByteView(*sealed)}));
  // The two readable rows from above are still there, but skipping the third would silently lose
  // an edit, so no partial list is returned.
  auto broken = read_outbox(store);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), kForeignRecord);
}

TEST_F(StoreRows, SyncErrorRows) {
  auto store = open_store();
  ASSERT_TRUE(save_snapshot(store, sample_snapshot()));
  ASSERT_TRUE(queue_operation_row(store, op("q1", "rename", "PL-1", {{"name", "A"}})));
  ASSERT_TRUE(record_sync_error(store, std::nullopt, "Uno"));
  EXPECT_FALSE(read_outbox(store).value()[0].blocked);
  // An id that matches no row blocks nothing, yet its message is stored.
  ASSERT_TRUE(record_sync_error(store, "missing", "Dos"));
  EXPECT_EQ(read_sync_error(store).value().value(), "Dos");
  ASSERT_TRUE(record_sync_error(store, "q1", "Tres"));
  EXPECT_TRUE(read_outbox(store).value()[0].blocked);
  // Three errors were recorded and one row remains, since each replaces the one before.
  EXPECT_EQ(count(store, "sync_error"), 1);

  // Clears the message along with the block, so the view stops reporting an error for an operation
  // that is waiting again.
  ASSERT_TRUE(unblock_outbox(store));
  EXPECT_FALSE(read_outbox(store).value()[0].blocked);
  EXPECT_FALSE(read_sync_error(store).value().has_value());
}

TEST_F(StoreRows, LocalFiles) {
  auto store = open_store();
  // The id must be present and be text: here it is a number, then missing, then the record is a
  // bare string.
  for (const char* bad : {R"({"id":5})", R"({"title":"x"})", R"("LOCAL-W-1")"}) {
    auto refused = register_local_file(store, Json::parse(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), kInvalidTrack);
  }
  EXPECT_EQ(count(store, "local_files"), 0);

  ASSERT_TRUE(register_local_file(store, {{"id", "LOCAL-W-a"}, {"title", "Uno"}}));
  // Deleting only marks the row, so it stays in the list. Marking an unknown id succeeds and adds
  // nothing.
  ASSERT_TRUE(mark_local_file_deleted(store, "LOCAL-W-a"));
  ASSERT_TRUE(mark_local_file_deleted(store, "LOCAL-W-none"));
  auto listed = list_local_files(store);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].deleted);

  // Registering a known id again replaces its data and lifts the deleted mark without adding a
  // second row.
  ASSERT_TRUE(register_local_file(store, {{"id", "LOCAL-W-a"}, {"title", "Nuevo"}}));
  listed = list_local_files(store);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "LOCAL-W-a");
  EXPECT_FALSE((*listed)[0].deleted);
  EXPECT_EQ((*listed)[0].data["title"], "Nuevo");
}

TEST_F(StoreRows, PlayEvents) {
  auto store = open_store();
  const Json event = {{"event_id", "e-0"}, {"item_id", "LOCAL-W-a"}, {"occurred_at_ms", 1}};
  ASSERT_TRUE(record_play_event(store, event));
  // The repeat succeeds but adds neither an event nor a play, so recording an event again cannot
  // count it twice.
  ASSERT_TRUE(record_play_event(store, event));
  EXPECT_EQ(count(store, "play_events"), 1);
  auto counted = store.connection().statement("SELECT count FROM local_play_counts WHERE id='LOCAL-W-a'");
  ASSERT_TRUE(counted);
  ASSERT_EQ((*counted)->step().value(), StepOutcome::row);
  EXPECT_EQ((*counted)->column_int(0), 1);

  for (int i = 1; i < 30; ++i) {
    ASSERT_TRUE(record_play_event(store, {{"event_id", "e-" + std::to_string(i)}, {"item_id", "LOCAL-W-a"}}));
  }
  auto next = next_play_events(store);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 25u);
  EXPECT_EQ((*next)[0]["event_id"], "e-0");
  // Sorted as text, e-10 would come before e-2; e-24 at index 24 shows that events come in the
  // order they were recorded.
  EXPECT_EQ((*next)[24]["event_id"], "e-24");

  // Of the 30 rows two match and 28 remain; the unknown id and the empty list remove nothing.
  ASSERT_TRUE(delete_play_events(store, {"e-0", "e-1", "nope"}));
  ASSERT_TRUE(delete_play_events(store, {}));
  EXPECT_EQ(count(store, "play_events"), 28);

  // Events without a text id are stored each on their own.
  ASSERT_TRUE(record_play_event(store, {{"event_id", 7}}));
  ASSERT_TRUE(record_play_event(store, {{"event_id", 7}}));
  // The number 7 is not used to recognise a repeat, so both events are kept: 28 + 2 = 30.
  EXPECT_EQ(count(store, "play_events"), 30);
}

TEST_F(StoreRows, StatementCacheKeepsSixteen) {
  auto store = open_store();
  // Opening may leave statements in the cache, so the starting count is measured and not assumed
  // to be 0.
  const std::size_t after_open = store.connection().cached_statements();
  ASSERT_TRUE(execute_statement(store, "DELETE FROM play_events WHERE id=?1", {std::string_view("a")}));
  // The cache goes by SQL text, and a different bound value reuses the same statement.
  ASSERT_TRUE(execute_statement(store, "DELETE FROM play_events WHERE id=?1", {std::string_view("b")}));
  EXPECT_EQ(store.connection().cached_statements(), after_open + 1);  // prepared once
  // Each number makes a new SQL text, so these 20 alone exceed the limit and earlier statements
  // must give way.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(execute_statement(store, "SELECT " + std::to_string(i), {}));
  }
  EXPECT_EQ(store.connection().cached_statements(), 16u);

  // SQLite would treat the missing value as NULL and delete nothing without complaint, so the
  // number of values is checked and reported.
  auto wrong_count = execute_statement(store, "DELETE FROM outbox WHERE id=?1", {});
  ASSERT_FALSE(wrong_count);
  EXPECT_TRUE(wrong_count.error().starts_with(kStoreFailurePrefix));
}

}  // namespace
}  // namespace tambolin::testing
