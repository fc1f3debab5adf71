/*
 * Drives load_home and fetch_home against a fake HTTP service, with a real workspace store and
 * offline folder behind them. load_home answers from the stored snapshot when there is one;
 * otherwise it asks the service, or reads the offline copy when the session has no token.
 * fetch_home asks the service even with a snapshot present, replays the queued operations over the
 * new record and publishes the view into the session. The tests check what a failure leaves
 * behind: a refused reply, an unreachable service or a changed session must store no snapshot.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/service_request.h"
#include "library/offline_home.h"
#include "support/fake_library_routes.h"
#include "support/fake_service.h"
#include "workspace/home_loading.h"
#include "workspace/home_view.h"
#include "workspace/store_texts.h"
#include "workspace_fixture.h"

namespace tambolin::testing {
namespace {

class HomeLoading : public WorkspaceFixture {
 protected:
  // The routes are built on the started service, and api_base must point at them before a test
  // loads anything. Only "token-1", the token of the fixture's account, gets a record here; any
  // other token is refused until a test sets a default home.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = std::make_unique<FakeLibraryRoutes>(service);
    app.settings.api_base = routes->api_base();
    home = sample_home_record(account.email);
    routes->set_home("token-1", home);
  }

  bool has_snapshot() {
    // Two layers are unwrapped: value() takes the result of the read, has_value() asks whether a
    // snapshot was found in it.
    auto store = open_store();
    return read_snapshot(store).value().has_value();
  }
  // A copy that is absent and one that cannot be opened both count as false here.
  bool has_offline_copy() { return static_cast<bool>(open_offline_home(app, account.email, account.key)); }

  // The routes are tied to this service, so it is declared first: members are destroyed in reverse
  // order, and the service outlives the routes.
  FakeService service;
  std::unique_ptr<FakeLibraryRoutes> routes;
  Json home;
};

TEST_F(HomeLoading, FirstLoadFetchesStoresAndPublishes) {
  sign_in(account);
  auto view = load_home(app, session);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["offline_mode"], false);
  EXPECT_EQ((*view)["sync"], Json::parse(R"({"pending":0,"blocked":false,"message":null})"));
  // These members must reach the view exactly as the service sent them; sync and offline_mode,
  // checked above, are set by the client.
  for (const char* member : {"ok", "display_name", "email", "library_tracks", "pad_catalog",
                             "balance_cents", "plan", "announcement", "limits"}) {
    EXPECT_EQ((*view)[member], home[member]) << member;
  }
  EXPECT_EQ(current_session(session)->home, *view);

  const auto requests = service.requests_to("/api/app-home.php");
  ASSERT_EQ(requests.size(), 1u);
  // The whole body is compared, so an extra member in the request fails the test too.
  EXPECT_EQ(parse_json(requests[0].body), (Json{{"id_token", "token-1"}, {"platform", "windows"}}));

  auto store = open_store();
  // Both stores keep the record as served, not the view made from it.
  EXPECT_EQ(read_snapshot(store).value().value(), home);
  EXPECT_EQ(open_offline_home(app, account.email, account.key).value(), home);

  // With a snapshot the service is not asked again, also when the token no longer works.
  SignedInSession expired = account;
  expired.id_token = "expired";
  sign_in(expired);
  auto again = load_home(app, session);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(service.requests_to("/api/app-home.php").size(), 1u);
}

TEST_F(HomeLoading, OfflineSignInUsesTheOfflineCopy) {
  SignedInSession offline = account;
  // A missing token is what makes a sign-in offline; email and key stay, and the key is needed to
  // open the offline copy.
  offline.id_token.reset();
  sign_in(offline);
  auto missing = load_home(app, session);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Esta cuenta no tiene una biblioteca offline descargada.");
  EXPECT_FALSE(has_snapshot());

  ASSERT_TRUE(save_offline_home(app, offline, home));
  auto view = load_home(app, session);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["offline_mode"], true);
  EXPECT_EQ((*view)["playlists"], home["playlists"]);
  // The imported track's copy is not on this PC: the view says so, the snapshot keeps its value.
  EXPECT_EQ((*view)["imported_tracks"][0]["local_available"], false);
  EXPECT_EQ((*view)["imported_tracks"][0]["can_add_to_playlist"], false);
  EXPECT_EQ((*view)["display_name"], home["display_name"]);
  auto store = open_store();
  EXPECT_EQ(read_snapshot(store).value().value(), home);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(HomeLoading, UnreachableServiceStoresNothing) {
  // Replaces the address from SetUp, so the request never reaches the fake service and fails at
  // the connection, not with a refusal.
  app.settings.api_base = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api";
  sign_in(account);
  auto view = load_home(app, session);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), kCannotReachService);
  EXPECT_FALSE(has_snapshot());
  EXPECT_FALSE(has_offline_copy());
}

TEST_F(HomeLoading, RefusalPassesTheServicesMessageAndStoresNothing) {
  SignedInSession expired = account;
  expired.id_token = "expired";
  sign_in(expired);
  auto view = load_home(app, session);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "Tu sesión expiró.");
  EXPECT_FALSE(has_snapshot());

  // The refusal left no snapshot, so this second load has to ask again. The same token now gets
  // the default record, whose own display name shows where the view came from.
  routes->set_default_home(sample_home_record(account.email, "Por defecto"));
  auto fallback = load_home(app, session);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ((*fallback)["display_name"], "Por defecto");
}

TEST_F(HomeLoading, ReplyThatIsNotAnObjectIsRefusedBeforeAnythingIsStored) {
  // An array is valid JSON, so the reply parses; it is refused for not being an object.
  routes->set_home("token-1", Json::array({1, 2}));
  sign_in(account);
  auto view = fetch_home(app, session);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), kInvalidServerReply);
  EXPECT_FALSE(has_snapshot());
  EXPECT_FALSE(has_offline_copy());
}

// The availability pass adds members to every imported track of the kept views: a reply of bare
// imported tracks within the reading limit would hold several times as much once published.
// Those members count toward the limit; the same reply of service tracks is read.
TEST_F(HomeLoading, ARecordThatTheAvailabilityPassWouldGrowPastTheLimitIsRefused) {
  // Three values each as read, eleven once the pass has added its four members.
  const std::size_t tracks = kMaxJsonValuesAndNames / 11 + 100;
  // The two records differ only in the source of their tracks. A track read as {"source": x}
  // counts three: the object, the name and the value. Four added members bring eight more, so
  // eleven in all. With limit / 11 + 100 tracks the grown record passes the limit by at least
  // 1090, while as read it stays near 3/11 of it.
  const auto record_of = [&](const char* source) {
    Json record = sample_home_record(account.email);
    Json list = Json::array();
    for (std::size_t i = 0; i < tracks; ++i) list.push_back(Json{{"source", source}});
    record["playlists"] = Json::array({Json{{"id", "PL-1"}, {"name", "Todas"}, {"tracks", std::move(list)}}});
    return record;
  };
  routes->set_home("token-1", record_of("windows_local"));
  sign_in(account);
  auto view = fetch_home(app, session);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), kInvalidServerReply);
  EXPECT_FALSE(has_snapshot());

  // The same number of tracks, but the pass adds nothing to service tracks, so the count stays at
  // three each and the reply is accepted.
  routes->set_home("token-1", record_of("service_track"));
  view = fetch_home(app, session);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["playlists"][0]["tracks"].size(), tracks);
}

// Objects of 16 members of 16-byte names keep each name twice (in the object and in its index):
// within the value limit, 24 MiB of them took twice what a library of that size takes. A reply
// that would build more than its size allows is refused before anything is stored.
TEST_F(HomeLoading, AReplyThatWouldTakeMoreMemoryThanItsSizeAllowsIsRefused) {
  Json object = Json::object();
  // The zero padding keeps every name at 16 bytes: fourteen letters and two digits, 00 to 15.
  for (int i = 0; i < 16; ++i) object[std::string(14, 'n') + (i < 10 ? "0" : "") + std::to_string(i)] = 0;
  Json record = sample_home_record(account.email);
  record["filling"] = Json::array();
  // Each object counts 33 values and names (itself, 16 names, 16 values), so 20,000 of them come
  // to 660,000.
  for (int i = 0; i < 20'000; ++i) record["filling"].push_back(object);
  routes->set_home("token-1", record);
  sign_in(account);
  auto view = fetch_home(app, session);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), kInvalidServerReply);
  EXPECT_FALSE(has_snapshot());
  EXPECT_FALSE(has_offline_copy());
}

TEST_F(HomeLoading, FetchKeepsQueuedOperationsOnTop) {
  sign_in(account);
  {
    auto store = open_store();
    // This older snapshot says "Ana" as display name, so "Ana Quispe" in the view below can only
    // come from the fetched record.
    ASSERT_TRUE(save_snapshot(store, sample_snapshot()));
    ASSERT_TRUE(queue_operation_row(store, op("q1", "rename", "PL-1", {{"name", "Local"}})));
    ASSERT_TRUE(record_sync_error(store, "q1", "Rechazado"));
  }
  auto queued = fetch_home(app, session);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ((*queued)["display_name"], "Ana Quispe");  // the fresh record
  // The queued rename is replayed over the fresh playlist: a fetch must not hide a change that is
  // still waiting to be sent.
  EXPECT_EQ((*queued)["playlists"][0]["name"], "Local");
  EXPECT_EQ((*queued)["sync"], Json::parse(R"({"pending":1,"blocked":true,"message":"Rechazado"})"));

  {
    auto store = open_store();
    auto outbox = read_outbox(store);
    ASSERT_TRUE(outbox);
    // Acknowledging takes the rename out of the outbox. The error recorded next belongs to no
    // operation, and after a fetch with nothing queued the view must show neither a block nor a
    // message.
    ASSERT_TRUE(acknowledge_operation(store, (*outbox)[0].operation));
    ASSERT_TRUE(record_sync_error(store, std::nullopt, "Otro"));
  }
  auto emptied = fetch_home(app, session);
  ASSERT_TRUE(emptied) << emptied.error();
  EXPECT_EQ((*emptied)["sync"], Json::parse(R"({"pending":0,"blocked":false,"message":null})"));
  EXPECT_EQ((*emptied)["playlists"][0]["name"], home["playlists"][0]["name"]);
}

TEST_F(HomeLoading, FailedOfflineCopyDoesNotStopTheFetch) {
  // A file where the offline folder belongs.
  ASSERT_TRUE(write_private_file(folder.path() / "offline", as_bytes("x"), false));
  sign_in(account);
  auto view = fetch_home(app, session);
  ASSERT_TRUE(view) << view.error();
  // An offline copy that cannot be written is no error for the caller: the fetch succeeds and the
  // snapshot is stored all the same.
  EXPECT_TRUE(has_snapshot());
}

TEST_F(HomeLoading, SessionChangingDuringTheRequest) {
  auto gate = service.gate();
  routes->hold_home_requests(gate);
  sign_in(account);
  // The fetch runs on its own thread because the gate holds its request until the test opens it.
  auto fetched = std::async(std::launch::async, [&] { return fetch_home(app, session); });
  // Waiting for the arrival proves that the fetch started with the first session. Without it the
  // sign-out could come first, and the change during the request would go untested.
  ASSERT_TRUE(gate->wait_for_arrivals(1));
  { auto held = lock_session(session); ASSERT_TRUE(held); held->signed_in().reset(); }
  // The lock above ended with its block, so the fetch can take it to compare the session once the
  // reply arrives.
  gate->open();
  auto result = fetched.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kSessionChanged);
  EXPECT_FALSE(has_snapshot());
  EXPECT_FALSE(lock_session(session).value().signed_in().has_value());

  // Another account signed in meanwhile: nothing reaches either store.
  auto second_gate = service.gate();
  routes->hold_home_requests(second_gate);
  sign_in(account);
  auto second = std::async(std::launch::async, [&] { return fetch_home(app, session); });
  ASSERT_TRUE(second_gate->wait_for_arrivals(1));
  // Only the email differs; token and key are the same, so it is the email that gives the change
  // away.
  SignedInSession other = account;
  other.email = "beto@example.com";
  sign_in(other);
  second_gate->open();
  auto changed = second.get();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), kSessionChanged);
  EXPECT_FALSE(has_snapshot());
  EXPECT_FALSE(current_session(session)->home.has_value());
}

}  // namespace
}  // namespace tambolin::testing
