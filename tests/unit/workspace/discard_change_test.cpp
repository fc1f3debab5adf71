/*
 * Queues changes in the workspace's store, marks one as refused, and checks what
 * discard_sync_change takes away with it. The fixture signs in and saves a snapshot first; each
 * test then queues, blocks and discards in that order, and reads back the queue, the file flags
 * and the returned view. What goes depends on the refused change's kind: a rename goes alone,
 * while a create or an import takes along the changes that rest on it.
 */
#include <gtest/gtest.h>

#include <map>

#include "workspace/discard_change.h"
#include "workspace/store_texts.h"
#include "workspace_fixture.h"

namespace tambolin::testing {
namespace {

class DiscardChange : public WorkspaceFixture {
 protected:
  void SetUp() override {
    sign_in(account);
    auto store = open_store();
    ASSERT_TRUE(save_snapshot(store, sample_snapshot()));
  }

  // Returns nothing because ASSERT_TRUE can stand only in a void function. The order of the calls
  // is the order queued_ids() is expected to give.
  void queue(const std::string& id, const std::string& kind, const std::string& playlist_id, Json payload) {
    auto store = open_store();
    ASSERT_TRUE(queue_operation_row(store, op(id, kind, playlist_id, std::move(payload))));
  }

  // An error recorded under a change's id is what makes that change the blocked one, so it has to
  // be queued first.
  void block(const std::string& id) {
    auto store = open_store();
    ASSERT_TRUE(record_sync_error(store, id, "Rechazado."));
  }

  std::vector<std::string> queued_ids() {
    auto store = open_store();
    std::vector<std::string> ids;
    const auto entries = read_outbox(store).value();
    for (const auto& entry : entries) ids.push_back(entry.operation.id);
    return ids;
  }

  // An id no longer queued gives JSON null, which differs from the objects the tests expect.
  Json payload_of(const std::string& id) {
    auto store = open_store();
    const auto entries = read_outbox(store).value();
    for (const auto& entry : entries) {
      if (entry.operation.id == id) return entry.operation.payload;
    }
    return nullptr;
  }

  // Files marked as deleted are in the map too, so a file that is flagged and one that is gone
  // give different results.
  std::map<std::string, bool> deleted_flags() {
    auto store = open_store();
    std::map<std::string, bool> flags;
    const auto files = list_local_files(store).value();
    for (const auto& file : files) flags[file.id] = file.deleted;
    return flags;
  }

  void register_file(const std::string& id, bool deleted) {
    auto store = open_store();
    ASSERT_TRUE(register_local_file(store, track(id)));
    if (deleted) {
      ASSERT_TRUE(mark_local_file_deleted(store, id));
    }
  }
};

TEST_F(DiscardChange, WithoutABlockedChangeNothingChanges) {
  queue("a", "rename", "PL-1", Json{{"name", "Otro"}});
  auto store = open_store();
  // Without an id the error belongs to no change, so there is nothing to discard, and both the
  // queue and the message stay.
  ASSERT_TRUE(record_sync_error(store, std::nullopt, "Sin conexión."));
  auto view = discard_sync_change(app, session);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"a"});
  EXPECT_EQ((*view)["sync"]["message"], "Sin conexión.");
  EXPECT_EQ((*view)["offline_mode"], false);
}

TEST_F(DiscardChange, RefusedRenameGoesAlone) {
  queue("a", "rename", "PL-1", Json{{"name", "Otro"}});
  queue("b", "remove", "PL-1", Json{{"tracks", Json::array()}, {"item_ids", {"T1"}}});
  block("a");
  auto view = discard_sync_change(app, session);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"b"});
  EXPECT_EQ((*view)["playlists"][0]["name"], "Show");
  // The one pending change is b, which stays although it touches the same playlist; the error
  // message went with a.
  EXPECT_EQ((*view)["sync"], Json::parse(R"({"pending":1,"blocked":false,"message":null})"));
  EXPECT_EQ(current_session(session)->home, *view);
}

// Every change of PL-W-9 goes, whatever its kind or place in the queue, as its playlist will never
// exist. The rename of PL-2 in their midst stays and shows in the view.
TEST_F(DiscardChange, RefusedCreateTakesEveryChangeOfItsPlaylist) {
  queue("c", "create", "PL-W-9", Json{{"name", "Nueva"}, {"tracks", Json::array()}, {"item_ids", Json::array()}});
  queue("d", "add_local", "PL-W-9", Json{{"tracks", Json::array()}, {"item_ids", Json::array()}});
  queue("e", "rename", "PL-2", Json{{"name", "Otra"}});
  queue("f", "add", "PL-W-9", Json{{"tracks", {track("T1")}}, {"item_ids", {"T1"}}});
  queue("g", "reorder", "PL-W-9", Json{{"tracks", Json::array()}, {"item_ids", {"T1"}}});
  queue("h", "rename", "PL-W-9", Json{{"name", "Nuevo nombre"}});
  block("c");
  auto view = discard_sync_change(app, session);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"e"});
  EXPECT_EQ((*view)["playlists"].size(), 2u);
  EXPECT_EQ((*view)["playlists"][1]["name"], "Otra");
}

// The refused import brought LA and LB. Change j holds only LA and goes whole, k loses LA but
// keeps LC, and l goes because it removes LB. Change m names no track and n concerns LC, so both
// stay.
TEST_F(DiscardChange, RefusedImportTakesItsTracksOutOfTheQueue) {
  register_file("LA", false);
  register_file("LB", false);
  register_file("LC", false);
  queue("i", "import", "", Json{{"tracks", {track("LA"), track("LB")}}});
  queue("j", "add_local", "PL-1", Json{{"tracks", {track("LA")}}, {"item_ids", {"LA"}}});
  queue("k", "add_local", "PL-2", Json{{"tracks", {track("LA"), track("LC")}}, {"item_ids", {"LA", "LC"}}});
  queue("l", "delete_import", "", Json{{"item_id", "LB"}});
  queue("m", "reorder", "PL-1", Json{{"tracks", Json::array()}});
  queue("n", "delete_import", "", Json{{"item_id", "LC"}});
  block("i");
  auto view = discard_sync_change(app, session);
  ASSERT_TRUE(view) << view.error();

  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"k", "m", "n"}));
  // The id leaves tracks and item_ids together, so the two lists still agree.
  EXPECT_EQ(payload_of("k"), (Json{{"tracks", {track("LC")}}, {"item_ids", {"LC"}}}));
  EXPECT_EQ(payload_of("m"), (Json{{"tracks", Json::array()}}));  // rewritten, never dropped
  EXPECT_EQ(deleted_flags(), (std::map<std::string, bool>{{"LA", true}, {"LB", true}, {"LC", false}}));
  EXPECT_EQ((*view)["imported_tracks"], Json::array());
}

// The payload's tracks is a text, not a list, so no track counts as imported: j keeps its LA and
// the file is not flagged.
TEST_F(DiscardChange, RefusedImportWithoutTracksGoesAlone) {
  register_file("LA", false);
  queue("i", "import", "", Json{{"tracks", "LA"}});
  queue("j", "add_local", "PL-1", Json{{"tracks", {track("LA")}}, {"item_ids", {"LA"}}});
  block("i");
  ASSERT_TRUE(discard_sync_change(app, session));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"j"});
  EXPECT_EQ(deleted_flags(), (std::map<std::string, bool>{{"LA", false}}));
}

TEST_F(DiscardChange, RefusedRemovalOfAnImportListsTheFileAgain) {
  register_file("LA", true);
  {
    auto store = open_store();
    Json home = sample_snapshot();
    // The snapshot has to hold LA for the view to list it again once the queued removal is gone.
    home["imported_tracks"] = Json::array({track("LA")});
    ASSERT_TRUE(save_snapshot(store, home));
  }
  queue("x", "delete_import", "", Json{{"item_id", "LA"}});
  block("x");
  auto view = discard_sync_change(app, session);
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_EQ(deleted_flags(), (std::map<std::string, bool>{{"LA", false}}));
  EXPECT_EQ((*view)["imported_tracks"][0]["id"], "LA");
}

TEST_F(DiscardChange, OfflineSessionAndFailures) {
  SignedInSession offline = account;
  offline.id_token.reset();
  // The stored home says false but the view must say true, so the flag follows the missing token.
  offline.home = Json{{"offline_mode", false}};
  sign_in(offline);
  auto view = discard_sync_change(app, session);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["offline_mode"], true);

  {
    // The braces let go of the session before discard_sync_change needs it.
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    held->signed_in().reset();
  }
  EXPECT_EQ(discard_sync_change(app, session).error(), "Inicia sesión nuevamente.");
}

}  // namespace
}  // namespace tambolin::testing
