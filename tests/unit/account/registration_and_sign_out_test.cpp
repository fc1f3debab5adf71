/*
 * Follows an account after sign-in: completing its registration profile, then signing out. Both
 * operations work on the shared session that sign_in or publish fills, and a poisoned session lock
 * stops either one. Registration takes the identity token from that session and leaves the
 * judgement of the typed values to the service. Sign-out clears the session in memory and its file
 * on disk, but leaves the account's stored data in place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "account/registration_profile.h"
#include "sign_in/sign_in.h"
#include "account/sign_out.h"
#include "sign_in/session_restore.h"
#include "account_fixture.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;
using testing::FakeIdentityRoutes;
using testing::ScriptedReply;

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "secreto-1";

class Registration : public testing::AccountFixture {
 public:
  // The account must exist at the fake before a test can sign in with it.
  Registration() { identity.add_account(kEmail, kPassword); }
  std::size_t profile_requests() const { return service.requests_to(FakeIdentityRoutes::kProfilePath).size(); }
};

TEST_F(Registration, SendsTheProfileAsTyped) {
  ASSERT_TRUE(sign_in(app, session, kEmail, kPassword));
  const auto answer = complete_registration(app.settings, session, "  Ana Pérez ", "+51 999 888 777", true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());

  const auto sent = service.requests_to(FakeIdentityRoutes::kProfilePath);
  ASSERT_EQ(sent.size(), 1u);
  // The blanks around the name and within the number must arrive as typed; nothing is trimmed on
  // the way.
  EXPECT_EQ(sent[0].body, R"({"accepted_terms":true,"display_name":"  Ana Pérez ","id_token":")" +
                              *identity.latest_id_token(kEmail) + R"(","phone_number":"+51 999 888 777"})");
  ASSERT_EQ(identity.profiles().size(), 1u);
  // The request names no e-mail address, so the token alone ties the profile to the account.
  EXPECT_EQ(identity.profiles()[0]["email"], kEmail);
}

TEST_F(Registration, TheServiceDecides) {
  ASSERT_TRUE(sign_in(app, session, kEmail, kPassword));
  // Empty values and refused terms are sent as they are; the fake refuses the terms.
  EXPECT_EQ(complete_registration(app.settings, session, "", "", false).error(), "Debes aceptar los términos.");
  // Only the start of the body is compared, up to the point where the token follows.
  EXPECT_NE(service.requests_to(FakeIdentityRoutes::kProfilePath).at(0).body.find(
                R"({"accepted_terms":false,"display_name":"",)"),
            std::string::npos);
  identity.script_next(FakeIdentityRoutes::kProfilePath,
                       ScriptedReply::json(Json{{"ok", false}, {"message", "Número inválido."}}));
  EXPECT_EQ(complete_registration(app.settings, session, "Ana", "1", true).error(), "Número inválido.");
}

TEST_F(Registration, NeedsAnIdentityToken) {
  // Nobody is signed in yet. An offline session, which has no identity token, must get the same
  // text as this.
  EXPECT_EQ(complete_registration(app.settings, session, "Ana", "1", true).error(),
            "Conéctate e inicia sesión nuevamente.");
  publish(SignedInSession{kEmail, std::nullopt, std::nullopt, key_of(1)});  // offline
  EXPECT_EQ(complete_registration(app.settings, session, "Ana", "1", true).error(),
            "Conéctate e inicia sesión nuevamente.");
  // Both refusals are decided locally, before anything is sent.
  EXPECT_EQ(profile_requests(), 0u);
  poison_session();
  EXPECT_EQ(complete_registration(app.settings, session, "Ana", "1", true).error(), "Sesión no disponible.");
}

class SignOut : public Registration {};

TEST_F(SignOut, ClearsMemoryAndFileAndKeepsTheAccountsData) {
  ASSERT_TRUE(sign_in(app, session, kEmail, kPassword));
  // Opening the workspace fills the account's folders, which gives sign-out something to leave
  // alone.
  ASSERT_TRUE(open_workspace(app, *signed_in()));
  // The braces make an initializer_list of paths, whose elements live as long as kept does.
  const auto kept = {data() / "workspace", data() / "offline", data() / "workspace-keys"};
  for (const auto& folder : kept) ASSERT_TRUE(fs::exists(folder)) << folder;

  const auto answer = sign_out(app, session);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(current_session(session).error(), "Inicia sesión nuevamente.");
  EXPECT_FALSE(fs::exists(session_file()));
  for (const auto& folder : kept) EXPECT_FALSE(fs::is_empty(folder)) << folder;
  // Nothing to restore is a success holding an empty optional, not an error.
  const auto restored = restore_session(app, session);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_FALSE(restored->has_value());

  // Signing out with no session and no file left is a success as well.
  EXPECT_TRUE(sign_out(app, session));  // twice in a row
}

TEST_F(SignOut, SignedOutWithAFileOnDiskAndOffline) {
  // Here the file exists while no session is in memory, so the file must be removed without
  // relying on one.
  ASSERT_TRUE(save_session(app, SavedSession{kEmail, "r", key_of(1)}));
  EXPECT_TRUE(sign_out(app, session));
  EXPECT_FALSE(fs::exists(session_file()));

  // An offline session has no identity token, and signing out must work without it.
  publish(SignedInSession{kEmail, std::nullopt, Json::object(), key_of(1)});
  ASSERT_TRUE(save_session(app, SavedSession{kEmail, "r", key_of(1)}));
  EXPECT_TRUE(sign_out(app, session));
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(SignOut, PoisonedLockChangesNothing) {
  ASSERT_TRUE(save_session(app, SavedSession{kEmail, "r", key_of(1)}));
  poison_session();
  EXPECT_EQ(sign_out(app, session).error(), "Sesión no disponible.");
  // When the session cannot be cleared, its file must stay, or memory and disk would disagree
  // about who is signed in.
  EXPECT_TRUE(fs::exists(session_file()));
}

}  // namespace
}  // namespace tambolin
