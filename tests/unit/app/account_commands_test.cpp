// The account commands as the page calls them: JSON arguments in, JSON answers out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/argument_decoding.h"
#include "app/command_bodies.h"
#include "app/command_table.h"
#include "platform/url_opener.h"
#include "support/fake_library_records.h"
#include "support/fake_library_routes.h"
#include "unit/account/account_fixture.h"
#include "workspace/view_cache.h"

namespace tambolin::testing {
namespace {

// Stands in for the system's opener: it keeps each address in order and reports success, so
// commands can be checked without a browser starting.
class RecordingUrlOpener final : public UrlOpener {
 public:
  bool open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

class AccountCommands : public AccountFixture {
 public:
  // The member initializer of `opener` has already run when this body starts, so the pointer
  // handed to the app is set, and both share the same recorder.
  AccountCommands() { app.url_opener = opener; }

  // Decodes `args` as the dispatcher does and runs the program's body of `name`.
  Result<Json> call(std::string_view name, const Json& args = Json::object()) {
    // A command needs both an entry in the table, which lists its arguments, and a body; lacking
    // either is reported as an error result and not as a crash.
    const CommandSpec* entry = find_command_spec(name);
    const CommandBody* body = program_command_bodies().find(name);
    if (entry == nullptr || body == nullptr) return fail("no such command");
    auto decoded = decode_arguments(*entry, args);
    // Decoding errors come back the way a body's own errors do, so tests read both through
    // error().
    if (!decoded) return fail(decoded.error());
    return (*body)(app, session, *decoded);
  }

  std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
};

TEST_F(AccountCommands, EveryAccountCommandOfThePageIsOffered) {
  for (const char* name : {"sign_in", "sign_up", "complete_registration", "restore_session", "renew_session", "sign_out",
                           "reset_password", "open_access_link", "open_support"}) {
    EXPECT_NE(program_command_bodies().find(name), nullptr) << name;
  }
}

TEST_F(AccountCommands, SessionCommandsAnswerSummariesOrNull) {
  // With nothing saved the answer is null and not an error.
  EXPECT_EQ(call("restore_session"), Json());

  auto up = call("sign_up", {{"email", " Nueva@Tambolin.Test "}, {"password", "secreto-1"}});
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(to_json_text(*up), R"({"email":"nueva@tambolin.test","offline":false})");

  // Runs while the session from sign_up is live. The page's argument names are in camel case,
  // while the profile sent to the service uses phone_number.
  auto profile = call("complete_registration",
                      {{"displayName", "Rosa"}, {"phoneNumber", "+51999888777"}, {"acceptedTerms", true}});
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, Json());
  ASSERT_EQ(identity.profiles().size(), 1u);
  EXPECT_EQ(identity.profiles()[0]["phone_number"], "+51999888777");

  EXPECT_EQ(call("sign_out"), Json());
  EXPECT_EQ(call("restore_session"), Json());

  // Signing out removed the saved session, so there is no refresh token left to renew with.
  EXPECT_EQ(call("renew_session").error(), "Inicia sesión nuevamente.");

  auto in = call("sign_in", {{"email", "nueva@tambolin.test"}, {"password", "secreto-1"}});
  ASSERT_TRUE(in) << in.error();
  const auto token_before = require_id_token(session);
  EXPECT_EQ(call("renew_session"), Json());
  const auto token_after = require_id_token(session);
  // A missing token would also differ from the earlier one, so its presence is asserted before the
  // comparison.
  ASSERT_TRUE(token_after);
  EXPECT_NE(token_after, token_before);
  EXPECT_EQ(in->at("email"), "nueva@tambolin.test");
  EXPECT_EQ(in->at("offline"), false);
  auto restored = call("restore_session");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->at("email"), "nueva@tambolin.test");
}

TEST_F(AccountCommands, SignOutDropsTheKeptLibrary) {
  // Adds the library routes to the same fake service that answers the account requests, so
  // load_home can follow the sign-up.
  FakeLibraryRoutes library(service);
  library.set_default_home(sample_home_record("kept@tambolin.test"));
  ASSERT_TRUE(call("sign_up", {{"email", "kept@tambolin.test"}, {"password", "secreto-1"}}));
  auto home = call("load_home");
  ASSERT_TRUE(home) << home.error();
  // Checked before signing out, as the final check would prove nothing if no view had been kept.
  EXPECT_TRUE(holds_cached_view());
  EXPECT_EQ(call("sign_out"), Json());
  EXPECT_FALSE(holds_cached_view());
}

TEST_F(AccountCommands, FailuresAndBadArgumentsReachThePageAsTheirTexts) {
  // The same text covers an unknown address, a wrong password and a temporary block, so the page
  // can't tell them apart.
  EXPECT_EQ(call("sign_in", {{"email", "nadie@tambolin.test"}, {"password", "otra-clave"}}).error(),
            "Correo o contraseña incorrectos, o acceso temporalmente no disponible.");
  // A missing argument never reaches the body; its text does not echo any value.
  auto missing = call("sign_in", {{"email", "secreto@tambolin.test"}});
  ASSERT_FALSE(missing);
  // The email sent contains "secreto", so finding that word would mean the error repeats the
  // argument.
  EXPECT_EQ(missing.error().find("secreto"), std::string::npos);
}

TEST_F(AccountCommands, ResetAndOutsideLinks) {
  // An address without an account is answered with null too.
  EXPECT_EQ(call("reset_password", {{"email", "nadie@tambolin.test"}}), Json());
  EXPECT_EQ(call("open_access_link", {{"kind", "terms"}}), Json());
  EXPECT_EQ(call("open_access_link", {{"kind", "otra"}}).error(), "Enlace inválido.");
  // One entry after two calls: the unknown kind was refused without opening anything.
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://tambolin.test/terminos"});
  EXPECT_EQ(call("open_support"), Json());
  // The second entry comes from open_support; only the count is checked, not its address.
  EXPECT_EQ(opener->opened.size(), 2u);
}

}  // namespace
}  // namespace tambolin::testing
