/*
 * Tests how the home view is put together and published. load_workspace_view reads the snapshot,
 * replays the outbox over it and computes the sync member; publish_home sets the offline flag and
 * places the view in the session, provided the same account is still signed in. require_local_home
 * and queue_operation run through both steps, and queue_operation stores its change before them.
 * The order matters on failure: a publication refused for a changed session does not take back a
 * change already queued.
 */
#include <gtest/gtest.h>

#include "workspace/home_view.h"
#include "workspace/queue_operation.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"
#include "workspace_fixture.h"

namespace tambolin::testing {
namespace {

class HomeView : public WorkspaceFixture {};

// The carried flag is true without a token, or when the last view says offline_mode true. The
// queued flag takes offline_mode from the last view if it is a boolean, and otherwise falls back
// to whether the token is missing. So the number 1 or the text "false" is ignored, not converted.
TEST(OfflineFlags, CarriedAndQueuedRules) {
  struct Case {
    const char* name;
    bool token;
    std::optional<Json> home;
    bool carried;
    bool queued;
  };
  const Case cases[] = {
      {"token, no home", true, std::nullopt, false, false},
      {"no token, no home", false, std::nullopt, true, true},
      {"token, home offline", true, Json{{"offline_mode", true}}, true, true},
      {"token, home online", true, Json{{"offline_mode", false}}, false, false},
      // The two rules part here: without a token the carried flag is always true.
      {"no token, home online", false, Json{{"offline_mode", false}}, true, false},
      {"no token, home offline", false, Json{{"offline_mode", true}}, true, true},
      {"token, home without the member", true, Json::object(), false, false},
      {"token, member not a boolean", true, Json{{"offline_mode", 1}}, false, false},
      {"no token, member not a boolean", false, Json{{"offline_mode", "false"}}, true, true},
      {"token, home not an object", true, Json::array({true}), false, false},
  };
  for (const auto& c : cases) {
    SignedInSession copy;
    if (c.token) copy.id_token = "t";
    copy.home = c.home;
    EXPECT_EQ(carried_offline_flag(copy), c.carried) << c.name;
    EXPECT_EQ(queued_offline_flag(copy), c.queued) << c.name;
  }
}

TEST_F(HomeView, ViewOfTheStore) {
  auto store = open_store();
  // An empty store is no error: the result succeeds and holds no view.
  auto none = load_workspace_view(store);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  Json snapshot = sample_snapshot();
  // Left-over text under a name that the view computes itself: the sync check below shows that the
  // stored value is replaced, not passed on.
  snapshot["sync"] = "old";
  snapshot["offline_mode"] = "old";
  ASSERT_TRUE(save_snapshot(store, snapshot));
  auto plain = load_workspace_view(store);
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((**plain)["sync"], Json::parse(R"({"pending":0,"blocked":false,"message":null})"));
  EXPECT_EQ((**plain)["plan"], sample_snapshot()["plan"]);  // members nobody touches pass through

  ASSERT_TRUE(queue_operation_row(store, op("o1", "rename", "PL-1", {{"name", "Bloqueada"}})));
  ASSERT_TRUE(queue_operation_row(store, op("o2", "rename", "PL-2", {{"name", "Detrás"}})));
  // The error is tied to o1, the head of the queue. It marks the whole queue as blocked, yet o2
  // behind it still counts as pending and still shows in the view.
  ASSERT_TRUE(record_sync_error(store, "o1", "No se pudo."));
  auto blocked = load_workspace_view(store);
  ASSERT_TRUE(blocked && *blocked);
  EXPECT_EQ((**blocked)["sync"], Json::parse(R"({"pending":2,"blocked":true,"message":"No se pudo."})"));
  EXPECT_EQ((**blocked)["playlists"][0]["name"], "Bloqueada");
  EXPECT_EQ((**blocked)["playlists"][1]["name"], "Detrás");
  // Reading the view must leave no transaction open on the connection, or later writes through it
  // would fall inside that transaction.
  EXPECT_FALSE(store.connection().in_transaction());
}

TEST_F(HomeView, DamagedSnapshotsFailCleanly) {
  auto store = open_store();
  // save_snapshot takes any JSON value; that the snapshot must be an object is checked on reading.
  ASSERT_TRUE(save_snapshot(store, Json::array({1, 2})));
  auto not_object = load_workspace_view(store);
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error(), kDamagedRecord);
  // The early return on a damaged record has to end the transaction as well.
  EXPECT_FALSE(store.connection().in_transaction());

  // Writes twenty raw bytes into the row, past save_snapshot, so the reader meets a record that it
  // never wrote. The temporary buffer lives until the call returns, which is long enough for the
  // view on it.
  ASSERT_TRUE(execute_statement(store, "UPDATE snapshot SET data=?1 WHERE id=1",
                                {ByteView(Bytes(20, 1))}));
  auto short_record = load_workspace_view(store);
  ASSERT_FALSE(short_record);
  EXPECT_EQ(short_record.error(), kDamagedRecord);
}

TEST_F(HomeView, PublicationChecksTheAccountUnderTheLock) {
  // The text in offline_mode is there to be overwritten: publish_home must set the flag from its
  // last argument.
  const Json view = Json{{"playlists", Json::array()}, {"offline_mode", "x"}};

  auto nobody = publish_home(app, session, account, view, false);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), kSessionChanged);

  SignedInSession other_key = account;
  // Same email, other key: the key is part of what identifies the session, so a matching email
  // alone is not enough.
  other_key.key.fill(1);
  sign_in(other_key);
  auto changed = publish_home(app, session, account, view, false);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), kSessionChanged);
  // A refused publication leaves the home of the newly signed-in session untouched.
  EXPECT_FALSE(current_session(session)->home.has_value());

  // A renewed token is still the same session.
  SignedInSession renewed = account;
  renewed.id_token = "token-2";
  sign_in(renewed);
  auto published = publish_home(app, session, account, view, true);
  ASSERT_TRUE(published);
  EXPECT_EQ((*published)["offline_mode"], true);
  EXPECT_EQ(current_session(session)->home, *published);
  // Only the home is set. Writing the caller's older copy of the session back would have undone
  // the renewed token.
  EXPECT_EQ(current_session(session)->id_token, "token-2");
}

TEST_F(HomeView, RequireLocalHome) {
  sign_in(account);
  auto missing = require_local_home(app, session, account);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kOpenLibraryFirst);

  { auto store = open_store(); ASSERT_TRUE(save_snapshot(store, sample_snapshot())); }
  SignedInSession offline = account;
  offline.id_token.reset();
  // The case where the two offline rules part: carried gives true and queued gives false. The view
  // below says true, so require_local_home follows the carried rule.
  offline.home = Json{{"offline_mode", false}};
  sign_in(offline);
  auto view = require_local_home(app, session, offline);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["offline_mode"], true);  // no token: offline whatever the last view said
  // The name comes from the snapshot; the home in the session holds nothing but offline_mode.
  EXPECT_EQ((*view)["display_name"], "Ana");
}

TEST_F(HomeView, QueueOperationPublishesTheChange) {
  sign_in(account);
  // Without a snapshot there is no library to apply the change to, so it is refused and not
  // queued: the outbox below holds only the two later operations.
  auto refused = queue_operation(app, session, account, "rename", "PL-1", {{"name", "X"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kOpenLibraryOnlineFirst);

  { auto store = open_store(); ASSERT_TRUE(save_snapshot(store, sample_snapshot())); }
  auto first = queue_operation(app, session, account, "create", "PL-W-1",
                               {{"name", "Gira"}, {"tracks", Json::array()}, {"item_ids", Json::array()}});
  ASSERT_TRUE(first) << first.error();
  auto second = queue_operation(app, session, account, "add_local", "PL-W-1",
                                {{"tracks", {{{"id", "LOCAL-W-1"}, {"source", "windows_local"}}}}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*first)["sync"]["pending"], 1);
  EXPECT_EQ((*second)["sync"]["pending"], 2);
  EXPECT_EQ((*second)["offline_mode"], false);
  // The playlist exists only in the outbox. The view puts it first, and the second operation finds
  // it because operations are replayed in the order they were queued.
  EXPECT_EQ((*second)["playlists"][0]["id"], "PL-W-1");
  EXPECT_EQ((*second)["playlists"][0]["tracks"][0]["id"], "LOCAL-W-1");
  EXPECT_EQ(current_session(session)->home, *second);

  auto store = open_store();
  auto outbox = read_outbox(store);
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 2u);
  const std::string& id = (*outbox)[0].operation.id;
  // The id has the text form of a version 4 UUID: 36 characters, hyphens at 8, 13, 18 and 23, and
  // the version digit at 14.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[13], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id[18], '-');
  EXPECT_EQ(id[23], '-');
  EXPECT_NE(id, (*outbox)[1].operation.id);

  // Signed out before the publication: the change stays queued and the session stays empty.
  { auto held = lock_session(session); ASSERT_TRUE(held); held->signed_in().reset(); }
  auto after_sign_out = queue_operation(app, session, account, "rename", "PL-1", {{"name", "Y"}});
  ASSERT_FALSE(after_sign_out);
  EXPECT_EQ(after_sign_out.error(), kSessionChanged);
  // The rename is the third row, so kSessionChanged from queue_operation does not mean that the
  // change was dropped.
  EXPECT_EQ(read_outbox(store).value().size(), 3u);
  EXPECT_FALSE(lock_session(session).value().signed_in().has_value());
}

}  // namespace
}  // namespace tambolin::testing
