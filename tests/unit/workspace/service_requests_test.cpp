// Pads, notices, balance and play-event uploads against the fake service.
#include <gtest/gtest.h>

#include <thread>

#include "workspace/notices_and_balance.h"
#include "workspace/pad_assignment.h"
#include "workspace/play_event_upload.h"
#include "workspace/home_view.h"
#include "sync_fixture.h"

namespace tambolin::testing {
namespace {

using Routes = FakeLibraryRoutes;

class ServiceRequests : public SyncFixture {
 protected:
  // Same account and key, but no id_token: requests must then be refused before anything is sent.
  // A copy is changed, so account keeps its token for token() and for later sign-ins.
  void sign_in_offline() {
    SignedInSession offline = account;
    offline.id_token.reset();
    sign_in(offline);
  }

  // Leaves no account in the session at all, which is a different state from being offline and has
  // its own message.
  void sign_out() {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    held->signed_in().reset();
  }

  // index counts the requests to this path alone, from 0. at() throws when fewer have arrived,
  // which fails the test.
  Json sent_body(const char* path, std::size_t index = 0) {
    return parse_json(service.requests_to(path).at(index).body).value();
  }

  std::string token() { return account.id_token.value(); }
};

TEST_F(ServiceRequests, AssignPadChecksSendsAndAnswersTheReply) {
  // Each case breaks one rule: slots 0 and 7 fall outside 1 to 6, "P" is refused as a playlist, "P
  // 1" contains a space, and the last pad is empty.
  for (const auto& [playlist, slot, pad] : {std::tuple{"PL-1", 0, "P1"}, std::tuple{"PL-1", 7, "P1"},
                                           std::tuple{"P", 1, "P1"}, std::tuple{"PL-1", 1, "P 1"},
                                           std::tuple{"PL-1", 1, ""}}) {
    EXPECT_EQ(assign_pad(app, session, playlist, static_cast<std::uint8_t>(slot), pad).error(),
              "Pad o playlist inválidos.");
  }
  EXPECT_EQ(assign_pad(app, session, "PL-1", 1, std::string(161, 'P')).error(), "Pad o playlist inválidos.");
  EXPECT_TRUE(service.requests_to(Routes::kPadPath).empty());

  // Both ends of the valid range. Slots count from 1 and the pads array from 0, so slot 6 is found
  // at index 5.
  for (std::uint8_t slot : {std::uint8_t{1}, std::uint8_t{6}}) {
    auto reply = assign_pad(app, session, "PL-1", slot, "P1");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["ok"], true);
    EXPECT_EQ((*reply)["pads"][slot - 1], "P1");  // every member of the reply reaches the page
  }
  // Comparing the raw text also fixes the member order and shows that the std::uint8_t slot goes
  // out as the number 1, not as a character.
  EXPECT_EQ(service.requests_to(Routes::kPadPath)[0].body,
            R"({"id_token":")" + token() + R"(","playlist_id":"PL-1","slot":1,"item_id":"P1"})");
  EXPECT_EQ(service_home()["playlists"][0]["pads"], Json::parse(R"(["P1","","","","","P1"])"));
  // The local view learns of it only with the next home record.
  auto local = require_local_home(app, session, account);
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ((*local)["playlists"][0]["pads"][0], "");

  EXPECT_EQ(assign_pad(app, session, "PL-1", 2, "P-UNKNOWN").error(), "Pad no encontrado.");
  sign_in_offline();
  const std::size_t sent = service.requests_to(Routes::kPadPath).size();
  EXPECT_EQ(assign_pad(app, session, "PL-1", 2, "P1").error(), "Conéctate e inicia sesión nuevamente.");
  EXPECT_EQ(service.requests_to(Routes::kPadPath).size(), sent);
}

TEST_F(ServiceRequests, NoticesAndBalancePassTheReplyThrough) {
  routes->add_notice(Json{{"id", "N1"}, {"kind", "balance"}, {"title", "Saldo acreditado"}});
  auto notices = load_notices(app, session);
  ASSERT_TRUE(notices) << notices.error();
  // The three opening braces after "notices" build an array holding one object; with one pair
  // fewer it would be a plain object.
  EXPECT_EQ(*notices, (Json{{"ok", true}, {"notices", {{{"id", "N1"}, {"kind", "balance"}, {"title", "Saldo acreditado"}}}}}));
  EXPECT_EQ(service.requests_to(Routes::kNoticesPath)[0].body,
            R"({"app_version":"0.17.0","id_token":")" + token() + R"(","platform":"windows"})");

  // An array has no ok member to check, yet it is handed on unchanged.
  routes->script_next(Routes::kNoticesPath, ScriptedReply::json(Json::array({1, 2})));
  EXPECT_EQ(load_notices(app, session).value(), Json::array({1, 2}));

  Json home = service_home();
  home["balance_cents"] = 1250;
  routes->set_home(account.email, home);
  EXPECT_EQ(load_balance(app, session).value(), (Json{{"ok", true}, {"balance_cents", 1250}}));
  EXPECT_EQ(service.requests_to(Routes::kBalancePath)[0].body, R"({"id_token":")" + token() + R"("})");

  // With ok false the reply becomes an error: its message is used when there is one, and a general
  // text when there is none.
  routes->script_next(Routes::kBalancePath, ScriptedReply::json({{"ok", false}, {"message", "Saldo no disponible."}}));
  EXPECT_EQ(load_balance(app, session).error(), "Saldo no disponible.");
  routes->script_next(Routes::kBalancePath, ScriptedReply::json({{"ok", false}}));
  EXPECT_EQ(load_balance(app, session).error(), "No pudimos completar la solicitud.");

  sign_in_offline();
  const std::size_t sent = service.requests().size();
  EXPECT_EQ(load_notices(app, session).error(), "Conéctate e inicia sesión nuevamente.");
  EXPECT_EQ(load_balance(app, session).error(), "Conéctate e inicia sesión nuevamente.");
  EXPECT_EQ(service.requests().size(), sent);
}

class PlayUpload : public ServiceRequests {
 protected:
  // Starting at 100 keeps the ids three digits long, so text order and number order agree:
  // event(25) is ev-125.
  static Json event(int n) {
    const std::string id = "ev-" + std::to_string(100 + n);
    return Json{{"event_id", id}, {"item_id", "LOCAL-W-" + std::string(64, 'c')}, {"occurred_at_ms", 1700000000000 + n},
                {"title", "Tema"}, {"artist", "Banda"}, {"original_filename", "tema.mp3"}};
  }

  // to is not included: record(0, 30) stores ev-100 to ev-129.
  void record(int from, int to) {
    auto store = open_store();
    for (int n = from; n < to; ++n) ASSERT_TRUE(record_play_event(store, event(n)));
  }

  // next_play_events returns at most 25 events, so the size equals the number waiting only while
  // no more than 25 are left.
  std::vector<std::string> waiting() {
    auto store = open_store();
    const auto events = next_play_events(store).value();
    std::vector<std::string> ids;
    for (const Json& e : events) ids.push_back(e["event_id"]);
    return ids;
  }
};

TEST_F(PlayUpload, SendsTheOldestBatchAndForgetsWhatWasStored) {
  EXPECT_EQ(sync_local_plays(app, session).value(), nullptr);  // nothing waits: nothing sent
  EXPECT_TRUE(service.requests_to(Routes::kPlayEventsPath).empty());

  // Thirty events exceed one batch: the call sends ev-100 to ev-124 and leaves five.
  record(0, 30);
  EXPECT_EQ(sync_local_plays(app, session).value(), nullptr);
  const Json first = sent_body(Routes::kPlayEventsPath);
  EXPECT_EQ(first.begin().key(), "id_token");
  EXPECT_EQ(first["id_token"], token());
  ASSERT_EQ(first["events"].size(), 25u);
  EXPECT_EQ(first["events"][0], event(0));
  EXPECT_EQ(first["events"][24], event(24));
  EXPECT_EQ(waiting().size(), 5u);
  EXPECT_EQ(waiting()[0], "ev-125");

  // One call sends one batch, so the last five need a second call.
  EXPECT_EQ(sync_local_plays(app, session).value(), nullptr);
  EXPECT_EQ(sent_body(Routes::kPlayEventsPath, 1)["events"].size(), 5u);
  EXPECT_TRUE(waiting().empty());
  EXPECT_EQ(routes->stored_play_events().size(), 30u);
}

TEST_F(PlayUpload, OnlyAcceptedTextIdsAreDeleted) {
  record(0, 3);
  // Only "ev-101" is both text and waiting here: 100 is a number, the object merely contains an
  // id, and ev-999 was never recorded. The odd entries are skipped without failing the call.
  routes->script_next(Routes::kPlayEventsPath,
                      ScriptedReply::json({{"ok", true}, {"accepted", {"ev-101", 100, Json{{"id", "ev-100"}}, "ev-999"}}}));
  EXPECT_EQ(sync_local_plays(app, session).value(), nullptr);
  EXPECT_EQ(waiting(), (std::vector<std::string>{"ev-100", "ev-102"}));

  // accepted is a text and not a list, so nothing is deleted even though it equals a waiting id.
  routes->script_next(Routes::kPlayEventsPath, ScriptedReply::json({{"ok", true}, {"accepted", "ev-100"}}));
  EXPECT_EQ(sync_local_plays(app, session).value(), nullptr);
  routes->script_next(Routes::kPlayEventsPath, ScriptedReply::json({{"ok", false}, {"message", "Más tarde."}}, 503));
  EXPECT_EQ(sync_local_plays(app, session).error(), "Más tarde.");
  EXPECT_EQ(waiting(), (std::vector<std::string>{"ev-100", "ev-102"}));
  // They stay first in line and go again.
  EXPECT_EQ(sent_body(Routes::kPlayEventsPath, 2)["events"][0]["event_id"], "ev-100");
}

TEST_F(PlayUpload, OneUploadAtATimeAndNothingDeletedForAnotherSession) {
  record(0, 2);
  auto gate = service.gate();
  // Holds the upload between its arrival and its answer, the window in which the second call and
  // the change of session must fall.
  routes->hold_requests(Routes::kPlayEventsPath, gate);
  Result<Json> first = fail("not run");
  std::thread upload([&] { first = sync_local_plays(app, session); });
  // Without this wait the second call could start first and be the one held, blocking this thread.
  // EXPECT is used because an ASSERT would return with the thread still joinable, which ends the
  // program.
  EXPECT_TRUE(gate->wait_for_arrivals(1));
  EXPECT_EQ(sync_local_plays(app, session).value(), nullptr);  // answered at once, nothing sent
  EXPECT_EQ(service.requests_to(Routes::kPlayEventsPath).size(), 1u);
  SignedInSession other_key = account;
  // The address is unchanged, so the new key alone makes this another session. It is in place
  // before the gate opens, so the reply arrives too late for the old one.
  other_key.key.fill(9);
  sign_in(other_key);
  gate->open();
  upload.join();
  // Read only after join, since the upload thread writes to first.
  EXPECT_EQ(first.error(), "La sesión cambió.");
  sign_in(account);
  EXPECT_EQ(waiting().size(), 2u);

  sign_in_offline();
  EXPECT_EQ(sync_local_plays(app, session).error(), "Conéctate e inicia sesión nuevamente.");
  sign_out();
  EXPECT_EQ(sync_local_plays(app, session).error(), "Inicia sesión nuevamente.");
  // Still the held upload alone: neither the offline nor the signed-out call sent anything.
  EXPECT_EQ(service.requests_to(Routes::kPlayEventsPath).size(), 1u);
}

}  // namespace
}  // namespace tambolin::testing
