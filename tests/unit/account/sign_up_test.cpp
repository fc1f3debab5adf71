/*
 * Tests sign_up against a fake identity service: which email and password pairs stop before a
 * request leaves, how refusals become texts, and what a successful answer leaves in memory and on
 * disk. The fixture supplies the app, the session and the service. A reply scripted with
 * script_next stands in for the fake's own answer to the sign-up request that follows; without one
 * the fake answers from the accounts it knows. The tests then look at the recorded requests, the
 * live session and the saved file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sign_in/sign_up.h"
#include "sign_in/sign_in.h"
#include "account_fixture.h"
#include "library/library_key.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;
using testing::FakeIdentityRoutes;
using testing::ScriptedReply;

class SignUp : public testing::AccountFixture {
 public:
  // The count grows over the whole test, so callers compare it before and after a call.
  std::size_t sign_up_requests() const {
    return service.requests_to(FakeIdentityRoutes::kSignUpPath).size();
  }
};

// An address of exactly `bytes` bytes with an "@".
std::string address_of(std::size_t bytes) {
  const std::string domain = "@example.com";
  // The domain takes 12 bytes, so 254 gives 242 letters and the domain. `bytes` must be at least
  // 12, because the subtraction is unsigned.
  return std::string(bytes - domain.size(), 'a') + domain;
}

TEST_F(SignUp, LocalChecks) {
  struct Case {
    std::string email;
    std::string password;
    bool sent;
  };
  // The pairs sit on both sides of each limit: 254 bytes of trimmed email pass and 255 do not, and
  // a password needs six characters, counted as letters and not as bytes.
  const Case cases[] = {
      {address_of(254), "secreto", true},
      {address_of(255), "secreto", false},
      {address_of(254) + " ", "secreto", true},  // counted after trimming
      {"sin-arroba.example.com", "secreto", false},
      {"@", "secreto", true},                      // no other check of the form
      {"   ", "secreto", false},
      {"ana@example.com", "12345", false},
      {"ana@example.com", "      ", true},          // six blanks
      {"ana@example.com", "ñáéíó", false},          // five letters, ten bytes
      {"ana@example.com", "ñáéíóú", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email + " / " + c.password);
    const std::size_t before = sign_up_requests();
    const auto result = sign_up(app, session, c.email, c.password);
    if (c.sent) {
      EXPECT_EQ(sign_up_requests(), before + 1);
    } else {
      EXPECT_EQ(result.error(), kSignUpInvalid);
      EXPECT_EQ(sign_up_requests(), before);
    }
  }
}

TEST_F(SignUp, RefusalsAreTranslated) {
  // Known to the fake for the last check below, which spells the same address with a leading blank
  // and capitals.
  identity.add_account("ana@example.com", "secreto");
  // The text follows from an exact match of error.message, not from the status: EMAIL_EXISTS
  // counts even under 503, while a known code with words after it, a number, or a message outside
  // "error" gives the general refusal.
  const std::pair<ScriptedReply, std::string> cases[] = {
      {ScriptedReply::json(Json{{"error", {{"message", "TOO_MANY_ATTEMPTS_TRY_LATER"}}}}, 400), kTooManyAttempts},
      {ScriptedReply::json(Json{{"error", {{"message", "TOO_MANY_ATTEMPTS_TRY_LATER : Try again later."}}}}, 400),
       kSignUpRefused},
      {ScriptedReply::json(Json{{"error", {{"message", 17}}}}, 400), kSignUpRefused},
      {ScriptedReply::json(Json{{"message", "EMAIL_EXISTS"}}, 400), kSignUpRefused},
      {ScriptedReply::text(502, "text/html", "<html>EMAIL_EXISTS</html>"), kSignUpRefused},
      {ScriptedReply::json(Json{{"error", {{"message", "EMAIL_EXISTS"}}}}, 503), kEmailExists},
  };
  for (const auto& [reply, text] : cases) {
    identity.script_next(FakeIdentityRoutes::kSignUpPath, reply);
    EXPECT_EQ(sign_up(app, session, "nuevo@example.com", "secreto").error(), text) << reply.body;
  }
  // The fake's own refusal of a known address.
  EXPECT_EQ(sign_up(app, session, " ANA@example.com", "secreto").error(), kEmailExists);

  // None of the refusals above may leave a session, a session file or an offline folder behind.
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_FALSE(fs::exists(data() / "offline"));
}

TEST_F(SignUp, NoNetworkHasNoOfflinePath) {
  unplug_network();
  EXPECT_EQ(sign_up(app, session, "nuevo@example.com", "secreto").error(),
            "No pudimos conectar. Revisa tu conexión.");
  EXPECT_FALSE(fs::exists(data() / "offline"));
}

TEST_F(SignUp, CreatesTheAccountAndSignsItIn) {
  // The reply spells the address in mixed case and the call adds blanks and capitals; the summary,
  // the request body and the live session must all hold the trimmed lower-case form.
  identity.script_next(FakeIdentityRoutes::kSignUpPath,
                       ScriptedReply::json(Json{{"idToken", "id-1"}, {"refreshToken", "rt-1"},
                                                {"email", "Nuevo@Example.com"}}));
  const auto summary = sign_up(app, session, "  NUEVO@example.com ", "secreto");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->to_json().dump(), R"({"email":"nuevo@example.com","offline":false})");

  const auto sent = service.requests_to(FakeIdentityRoutes::kSignUpPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, std::string("key=") + testing::kFakeIdentityApiKey);
  EXPECT_EQ(sent[0].body, R"({"email":"nuevo@example.com","password":"secreto","returnSecureToken":true})");

  const auto live = signed_in();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->email, "nuevo@example.com");
  EXPECT_EQ(live->id_token, "id-1");
  EXPECT_FALSE(live->home);
  const auto stored = saved();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->refresh_token, "rt-1");
  EXPECT_EQ(stored->key, live->key);
  // No key file existed beforehand, so the key comes from the normalized address and the password,
  // and the live and saved sessions share it.
  EXPECT_EQ(live->key, derive_library_key(app, "nuevo@example.com", "secreto"));
}

TEST_F(SignUp, AnExistingKeyFileWins) {
  // The stored key must differ from the one derived from the password, so that the checks below
  // can tell which of the two was used.
  ASSERT_TRUE(workspace_key(app, "nuevo@example.com", key_of(4)));
  ASSERT_TRUE(sign_up(app, session, "nuevo@example.com", "secreto"));
  EXPECT_EQ(signed_in()->key, key_of(4));
  EXPECT_EQ(saved()->key, key_of(4));
  EXPECT_TRUE(identity.has_account("nuevo@example.com"));
}

TEST_F(SignUp, SuccessReplyWithoutTheRecord) {
  // The reply has a token but neither refreshToken nor email, so the sign-up fails and no session
  // file is written, although the status is a success.
  identity.script_next(FakeIdentityRoutes::kSignUpPath, ScriptedReply::json(Json{{"idToken", "i"}}));
  EXPECT_EQ(sign_up(app, session, "nuevo@example.com", "secreto").error(), kSessionReplyUnreadable);
  EXPECT_FALSE(fs::exists(session_file()));
}

}  // namespace
}  // namespace tambolin
