/*
 * Tests how a saved refresh token is exchanged for new tokens through refresh_session and
 * renew_session, against a fake token service. Most tests first sign in for real, which leaves a
 * live session in memory and a saved one on disk, then alter one side or script a reply and call
 * the renewal. A success must update both places, while a failure must leave the saved token as it
 * was. The live session has to match the saved one in account and key, also when it changes while
 * the request is waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "sign_in/sign_in.h"
#include "account/sign_out.h"
#include "account/token_renewal.h"
#include "account_fixture.h"

namespace tambolin {
namespace {

using testing::FakeIdentityRoutes;
using testing::ScriptedReply;
using namespace std::chrono_literals;

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "secreto-1";

class TokenRenewal : public testing::AccountFixture {
 protected:
  // An online session of the account and its saved session, through a real sign-in.
  void sign_in_online() {
    // The fake must know the account before the sign-in, or it would refuse the password.
    identity.add_account(kEmail, kPassword);
    const auto summary = sign_in(app, session, kEmail, kPassword);
    // On failure this leaves only the helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(summary) << summary.error();
  }

  // A missing token becomes a marker text, so comparisons fail with a readable message instead of
  // reading an empty result.
  std::string live_token() { return require_id_token(session).value_or("<none>"); }

  std::size_t token_requests() const { return service.requests_to(FakeIdentityRoutes::kTokenPath).size(); }
};

TEST_F(TokenRenewal, RenewsTheFileAndTheSessionAndSendsAForm) {
  sign_in_online();
  // Read now because the renewal replaces the file, and both the old token and the key are
  // compared later.
  const auto before = saved();
  ASSERT_TRUE(before);

  const auto renewed = renew_session(app, session);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_TRUE(renewed->is_null());

  const auto after = saved();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->email, kEmail);
  EXPECT_EQ(after->key, before->key);
  // The service hands out a new refresh token each time here, so the file must take it over while
  // the email and key stay.
  EXPECT_NE(after->refresh_token, before->refresh_token);
  EXPECT_EQ(after->refresh_token, identity.latest_refresh_token(kEmail));
  EXPECT_EQ(live_token(), identity.latest_id_token(kEmail).value_or("?"));

  const auto sent = service.requests_to(FakeIdentityRoutes::kTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].query, std::string("key=") + testing::kFakeIdentityApiKey);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The body carries the token that was saved before the call, not the one the reply brought.
  EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=" + before->refresh_token);
}

TEST_F(TokenRenewal, RefreshTokenIsFormEncoded) {
  // Starts without an ID token, but with the email and key of the saved session below; a mismatch
  // would end as a session change.
  publish(SignedInSession{kEmail, std::nullopt, std::nullopt, key_of(3)});
  // The token holds one of each character that form encoding must alter: the blank becomes +,
  // while +, / and = become %2B, %2F and %3D.
  ASSERT_TRUE(save_session(app, SavedSession{kEmail, "a b+c/d=", key_of(3)}));
  service.route("POST", FakeIdentityRoutes::kTokenPath, [](const testing::HttpRequest&) {
    return ScriptedReply::json(Json{{"id_token", "nuevo"}, {"refresh_token", "r2"}});
  });
  ASSERT_TRUE(refresh_session(app, session));
  EXPECT_EQ(service.requests_to(FakeIdentityRoutes::kTokenPath).at(0).body,
            "grant_type=refresh_token&refresh_token=a+b%2Bc%2Fd%3D");
}

TEST_F(TokenRenewal, WithoutSavedSessionNothingIsSent) {
  EXPECT_EQ(refresh_session(app, session).error(), "Inicia sesión nuevamente.");
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(TokenRenewal, AnyRefusalMeansTheSessionExpiredAndChangesNothing) {
  sign_in_online();
  const auto before = saved();
  const auto token_before = live_token();
  for (const int status : {400, 401, 403, 500, 503}) {
    SCOPED_TRACE(status);
    // The body holds both tokens and would do for a success, so the status alone must cause the
    // refusal.
    identity.script_next(FakeIdentityRoutes::kTokenPath,
                         ScriptedReply::json(Json{{"id_token", "i"}, {"refresh_token", "r"}}, status));
    EXPECT_EQ(refresh_session(app, session).error(), "Tu sesión venció. Ingresa nuevamente.");
    EXPECT_EQ(saved()->refresh_token, before->refresh_token);
    EXPECT_EQ(live_token(), token_before);
  }
  // A refresh token the service no longer knows is refused the same way.
  identity.revoke_refresh_tokens(kEmail);
  EXPECT_EQ(refresh_session(app, session).error(), "Tu sesión venció. Ingresa nuevamente.");
}

TEST_F(TokenRenewal, RefusalIsAnsweredFromItsHeadWithoutWaitingForTheBody) {
  sign_in_online();
  const auto before = saved();
  const auto token_before = live_token();
  // The reply stalls after its head and a piece of the body. The 400 is enough to answer, so the
  // call has to return while the rest is still held back.
  identity.script_next(FakeIdentityRoutes::kTokenPath,
                       ScriptedReply::head_then_stall(400, R"({"error":)", 4096));
  const auto renewed = answer_while_held([&] { return refresh_session(app, session); });
  EXPECT_EQ(renewed.error(), "Tu sesión venció. Ingresa nuevamente.");
  EXPECT_EQ(saved()->refresh_token, before->refresh_token);
  EXPECT_EQ(live_token(), token_before);
}

TEST_F(TokenRenewal, UnreadableSuccessRepliesFail) {
  sign_in_online();
  const auto before = saved();
  // In order: no refresh token, a null one, a repeated id_token key, an empty body and HTML. The
  // repeated key fails the whole reply instead of letting one of the two values win.
  const ScriptedReply replies[] = {
      ScriptedReply::json(Json{{"id_token", "i"}}),
      ScriptedReply::json(Json{{"id_token", "i"}, {"refresh_token", nullptr}}),
      ScriptedReply::text(200, "application/json", R"({"id_token":"i","id_token":"j","refresh_token":"r"})"),
      ScriptedReply::empty(200),
      ScriptedReply::text(200, "text/html", "<html></html>"),
  };
  for (const auto& reply : replies) {
    identity.script_next(FakeIdentityRoutes::kTokenPath, reply);
    EXPECT_EQ(refresh_session(app, session).error(), "No pudimos renovar la sesión.") << reply.body;
  }
  // Checked once after the loop, since a write by any of the replies would still show here.
  EXPECT_EQ(saved()->refresh_token, before->refresh_token);
}

TEST_F(TokenRenewal, UnreachableTokenServiceIsSinConexion) {
  sign_in_online();
  unplug_network();
  EXPECT_EQ(refresh_session(app, session).error(), "sin_conexion");

  // A server that takes the request and never answers, within a short limit.
  point_services_at(service.base_url());
  // The services are reachable again at this point, so it is this limit that ends the call and not
  // a failed connection.
  app.settings.api_timeout = 300ms;
  identity.script_next(FakeIdentityRoutes::kTokenPath, ScriptedReply::never_answer());
  EXPECT_EQ(refresh_session(app, session).error(), "sin_conexion");
}

TEST_F(TokenRenewal, OfflineSessionOfTheSameAccountBecomesOnline) {
  sign_in_online();
  const auto key = saved()->key;
  // Replaces the live session with one that has a loaded view but no ID token; email and key still
  // match the saved session, so the renewal may fill the token in.
  publish(SignedInSession{kEmail, std::nullopt, Json{{"playlists", Json::array()}}, key});
  ASSERT_FALSE(require_id_token(session));

  ASSERT_TRUE(refresh_session(app, session));
  EXPECT_EQ(live_token(), identity.latest_id_token(kEmail).value_or("?"));
  EXPECT_EQ(signed_in()->home, (Json{{"playlists", Json::array()}}));  // the view stays
}

TEST_F(TokenRenewal, AnotherAccountOrKeyMeanwhileIsASessionChange) {
  sign_in_online();
  const auto before = saved();
  // Only the email differs from the saved session here, and only the key in the next publish;
  // either difference alone is enough to refuse.
  publish(SignedInSession{"otra@example.com", std::string("t"), std::nullopt, before->key});
  EXPECT_EQ(refresh_session(app, session).error(), "La sesión cambió.");
  publish(SignedInSession{kEmail, std::string("t"), std::nullopt, key_of(9)});
  EXPECT_EQ(refresh_session(app, session).error(), "La sesión cambió.");
  EXPECT_EQ(saved()->refresh_token, before->refresh_token);
}

TEST_F(TokenRenewal, SignOutWhileTheRequestWaitsIsASessionChange) {
  sign_in_online();
  auto gate = service.gate();
  // The handler stops at the gate, which keeps the request in flight until the test has signed
  // out.
  service.route("POST", FakeIdentityRoutes::kTokenPath, [gate](const testing::HttpRequest&) {
    gate->pass();
    return ScriptedReply::json(Json{{"id_token", "nuevo"}, {"refresh_token", "r2"}});
  });

  // Written by the renewal thread and read only after join, so it needs no lock.
  Status outcome;
  std::thread renewal([&] { outcome = refresh_session(app, session); });
  // No early return while the renewal thread runs: it is always let through and joined.
  EXPECT_TRUE(gate->wait_for_arrivals(1));
  // Must come after the arrival and before the gate opens: the renewal has then already read the
  // saved session, and its reply finds the live one gone.
  EXPECT_TRUE(sign_out(app, session));
  gate->open();
  renewal.join();

  EXPECT_EQ(outcome.error(), "La sesión cambió.");
  EXPECT_FALSE(std::filesystem::exists(session_file()));  // not written back
  EXPECT_FALSE(signed_in());
}

TEST_F(TokenRenewal, PoisonedSessionAndUnreadableSavedSession) {
  sign_in_online();
  // Cutting the file to three bytes makes it unreadable. The file is read before the request is
  // built, so the token service sees nothing.
  std::filesystem::resize_file(session_file(), 3);
  EXPECT_EQ(refresh_session(app, session).error(), "Windows no pudo abrir la sesión protegida.");
  EXPECT_EQ(token_requests(), 0u);

  // Puts a readable file back, so that the next error can come only from the poisoned session.
  ASSERT_TRUE(save_session(app, SavedSession{kEmail, *identity.latest_refresh_token(kEmail), key_of(1)}));
  poison_session();
  EXPECT_EQ(refresh_session(app, session).error(), "Sesión no disponible.");
}

}  // namespace
}  // namespace tambolin
