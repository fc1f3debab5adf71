/*
 * Checks reset_password from the typed address to the answer shown, against a fake identity
 * service. An address is first trimmed and checked locally, and a refused one causes no request.
 * After that the reply decides: any 2xx is a success, and so is the refusal that says the address
 * is unknown, while other refusals share one error text. A dead connection has a wording of its
 * own.
 */
#include <gtest/gtest.h>

#include <string>

#include "account/password_reset.h"
#include "account_fixture.h"

namespace tambolin {
namespace {

using testing::FakeIdentityRoutes;
using testing::ScriptedReply;

class PasswordReset : public testing::AccountFixture {
 public:
  // Counts since the service started, so a loop has to compare with the count taken before its
  // call.
  std::size_t reset_requests() const { return service.requests_to(FakeIdentityRoutes::kResetPath).size(); }
};

TEST_F(PasswordReset, AddressChecks) {
  // "@example.com" has 12 characters, so 242 letters bring the address to exactly 254, the longest
  // one accepted; one more letter makes 255.
  const std::string at_254 = std::string(254 - 12, 'a') + "@example.com";
  const std::pair<std::string, bool> cases[] = {
      {at_254, true}, {at_254 + "a", false}, {"", false}, {" \t ", false},
      {"sin-arroba", false}, {"@", true}, {"a@b@c", true},
  };
  for (const auto& [email, sent] : cases) {
    SCOPED_TRACE(email);
    const std::size_t before = reset_requests();
    const auto result = reset_password(app.settings, email);
    // The local check is loose on purpose of the table: "@" and "a@b@c" are sent and left to the
    // service, while a text without "@" is not.
    EXPECT_EQ(reset_requests(), before + (sent ? 1 : 0));
    if (!sent) {
      EXPECT_EQ(result.error(), kEnterValidEmail);
    }
  }
}

TEST_F(PasswordReset, SendsTheTrimmedAddressWithItsCase) {
  identity.add_account("Ana@Example.com", "secreto");
  // The literal is split because A is a hexadecimal digit: joined, the escape would run on into
  // the name. Blanks at both ends go, including U+00A0, but the capitals stay.
  const auto result = reset_password(app.settings, " \xC2\xA0" "Ana@Example.com\n");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  const auto sent = service.requests_to(FakeIdentityRoutes::kResetPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, std::string("key=") + testing::kFakeIdentityApiKey);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"email":"Ana@Example.com","requestType":"PASSWORD_RESET"})");
  EXPECT_EQ(identity.reset_emails(), std::vector<std::string>{"Ana@Example.com"});
}

TEST_F(PasswordReset, Replies) {
  // EMAIL_NOT_FOUND must be the exact message of a JSON error. With a space after it, or as plain
  // HTML text, it is an ordinary refusal.
  const std::pair<ScriptedReply, bool> cases[] = {
      {ScriptedReply::text(200, "text/html", "<html></html>"), true},  // a 2xx, whatever its body
      {ScriptedReply::empty(204), true},
      {ScriptedReply::json(Json{{"error", {{"message", "EMAIL_NOT_FOUND"}}}}, 400), true},
      {ScriptedReply::json(Json{{"error", {{"message", "EMAIL_NOT_FOUND "}}}}, 400), false},
      {ScriptedReply::json(Json{{"error", {{"message", "TOO_MANY_ATTEMPTS_TRY_LATER"}}}}, 400), false},
      {ScriptedReply::text(400, "text/html", "EMAIL_NOT_FOUND"), false},
      {ScriptedReply::json(Json::object(), 500), false},
  };
  for (const auto& [reply, succeeds] : cases) {
    SCOPED_TRACE(reply.body);
    // The scripted reply serves one request; afterwards the fake answers by itself again, which
    // the last check of this test relies on.
    identity.script_next(FakeIdentityRoutes::kResetPath, reply);
    const auto result = reset_password(app.settings, "ana@example.com");
    if (succeeds) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->is_null());
    } else {
      EXPECT_EQ(result.error(), kResetNotSent);
    }
  }
  // The fake's own answer for an address without account is a success too.
  EXPECT_TRUE(reset_password(app.settings, "nadie@example.com"));
}

// A success is answered from its status: a body that never comes does not hold it back. A
// refusal's body is read (it may say the address is unknown), within the exchange's limit.
TEST_F(PasswordReset, SuccessIsAnsweredFromItsHeadRefusalWaitsForItsBody) {
  identity.script_next(FakeIdentityRoutes::kResetPath, ScriptedReply::head_then_stall(200, "{", 4096));
  const auto sent = answer_while_held([&] { return reset_password(app.settings, "ana@example.com"); });
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->is_null());

  // Long enough for the head, sent at once, to arrive first on a busy machine.
  app.settings.api_timeout = std::chrono::seconds(5);
  // The words EMAIL_NOT_FOUND do arrive, but the JSON around them is never closed, so the refusal
  // cannot count as an unknown address.
  identity.script_next(FakeIdentityRoutes::kResetPath,
                       ScriptedReply::head_then_stall(400, R"({"error":{"message":"EMAIL_NOT_FOUND")", 4096));
  EXPECT_EQ(reset_password(app.settings, "ana@example.com").error(), kResetNotSent);
}

TEST_F(PasswordReset, NoNetworkUsesTheIdentityWording) {
  unplug_network();
  // This text differs from kResetNotSent, which is kept for replies that did arrive.
  EXPECT_EQ(reset_password(app.settings, "ana@example.com").error(), "No pudimos conectar. Revisa tu conexión.");
}

}  // namespace
}  // namespace tambolin
