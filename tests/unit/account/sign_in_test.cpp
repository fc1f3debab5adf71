/*
 * Checks what sign_in sends to a fake identity service, what it answers and what it leaves in
 * memory and on disk. An accepted password gives an online session and a saved file, a refusal
 * gives neither, and an unreachable service leads to the account's offline copy. The order of
 * steps shows in the failures: the service answers first, then the saved session is read and
 * written, then memory is set, and removed imports are purged last. A failure late in that chain
 * leaves the earlier steps done.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "sign_in/sign_in.h"
#include "account/sign_out.h"
#include "account_fixture.h"
#include "library/account_folders.h"
#include "library/library_key.h"
#include "library/offline_home.h"
#include "core/sha256.h"
#include "platform/private_files.h"
#include "platform/private_folders.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;
using testing::FakeIdentityRoutes;
using testing::ScriptedReply;
using namespace std::chrono_literals;

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "secreto-1";
constexpr const char* kNoOfflineCopy = "Esta cuenta no tiene una biblioteca offline descargada.";

const Json kOfflineHome = {{"display_name", "Ana"}, {"playlists", Json::array()}};

class SignIn : public testing::AccountFixture {
 public:
  SignIn() { identity.add_account(kEmail, kPassword); }

  // The sealed copy of the home record an earlier online session left for the account.
  void leave_offline_copy() {
    // The copy is stored under a key derived from address and password, so a different password
    // gives a key that does not open it. That is how a wrong password is noticed without the
    // network.
    const auto key = derive_library_key(app, kEmail, kPassword);
    ASSERT_TRUE(key) << key.error();
    ASSERT_TRUE(save_offline_home(app, SignedInSession{kEmail, std::nullopt, std::nullopt, *key},
                                  kOfflineHome));
  }

  // Counts requests to the sign-in path only.
  std::size_t sign_in_requests() const {
    return service.requests_to(FakeIdentityRoutes::kSignInPath).size();
  }
};

struct Outcome {
  const char* name;
  // Runs after the loop has reset everything and just before the sign-in. It receives the fixture
  // as an argument, so the table's functions need no captures.
  std::function<void(SignIn&)> arrange;
  std::string password;
  std::string error;     // empty when it succeeds
  bool offline = false;  // when it succeeds
};

TEST_F(SignIn, Outcomes) {
  // Only a service that gives no answer at all leads to the offline copy. Any answer settles the
  // matter: 503 is a refusal, and a 2xx whose body cannot be used has its own text.
  const Outcome outcomes[] = {
      {"accepted", [](SignIn&) {}, kPassword, "", false},
      {"wrong password", [](SignIn&) {}, "otra-clave", kSignInRefused},
      {"503 never opens the offline copy",
       [](SignIn& t) {
         // The offline copy is put in place so that the refusal shows it was passed over, not that
         // it was missing.
         t.leave_offline_copy();
         t.identity.script_next(FakeIdentityRoutes::kSignInPath, ScriptedReply::json(Json::object(), 503));
       },
       kPassword, kSignInRefused},
      {"no network, offline copy", [](SignIn& t) { t.leave_offline_copy(); t.unplug_network(); },
       kPassword, "", true},
      {"silent server, offline copy",
       [](SignIn& t) {
         t.leave_offline_copy();
         // Short, because this case has to wait the whole timeout out. A server that stays silent
         // until then counts like no network.
         t.app.settings.api_timeout = 300ms;
         t.identity.script_next(FakeIdentityRoutes::kSignInPath, ScriptedReply::never_answer());
       },
       kPassword, "", true},
      {"no network, never used here", [](SignIn& t) { t.unplug_network(); }, kPassword, kNoOfflineCopy},
      {"no network, wrong password", [](SignIn& t) { t.leave_offline_copy(); t.unplug_network(); },
       "otra-clave", "Contraseña incorrecta o biblioteca offline dañada."},
      {"2xx without refreshToken",
       [](SignIn& t) {
         // The password was accepted, but without a refreshToken there is no session to save, so
         // the sign-in fails with nothing stored.
         t.identity.script_next(FakeIdentityRoutes::kSignInPath,
                                ScriptedReply::json(Json{{"idToken", "i"}, {"email", kEmail}}));
       },
       kPassword, kSessionReplyUnreadable},
      {"2xx cut off in the body",
       [](SignIn& t) {
         // Long enough for the head, sent at once, to arrive first on a busy machine.
         t.app.settings.api_timeout = 5s;
         t.identity.script_next(FakeIdentityRoutes::kSignInPath,
                                ScriptedReply::head_then_stall(200, R"({"idToken":)", 200));
       },
       kPassword, kSessionReplyUnreadable},
  };
  for (const auto& outcome : outcomes) {
    SCOPED_TRACE(outcome.name);
    // Returns to the starting state before each row. Removing the data folder also drops saved
    // sessions, keys and offline copies; the address and the timeout are set again because earlier
    // rows may have changed them.
    ASSERT_TRUE(sign_out(app, session));
    fs::remove_all(data());
    point_services_at(service.base_url());
    app.settings.api_timeout = 10s;
    outcome.arrange(*this);

    const auto summary = sign_in(app, session, kEmail, outcome.password);
    if (!outcome.error.empty()) {
      ASSERT_FALSE(summary);
      EXPECT_EQ(summary.error(), outcome.error);
      // A failed sign-in leaves nothing behind, neither in memory nor in the saved file.
      EXPECT_FALSE(signed_in());
      EXPECT_FALSE(fs::exists(session_file()));
      continue;
    }
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->email, kEmail);
    EXPECT_EQ(summary->offline, outcome.offline);
    const auto live = signed_in();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->email, kEmail);
    if (outcome.offline) {
      EXPECT_FALSE(live->id_token);
      EXPECT_EQ(live->home, kOfflineHome);
      EXPECT_FALSE(fs::exists(session_file()));  // an offline sign-in saves nothing
      // The offline path works with the key derived from the password and creates no workspace
      // key.
      EXPECT_FALSE(fs::exists(data() / "workspace-keys"));
    } else {
      EXPECT_EQ(live->id_token, identity.latest_id_token(kEmail));
      EXPECT_FALSE(live->home);
      const auto stored = saved();
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->email, kEmail);
      EXPECT_EQ(stored->refresh_token, identity.latest_refresh_token(kEmail));
      // Memory and file must hold the same key, or a later restore would work with a different one
      // from this session.
      EXPECT_EQ(stored->key, live->key);
    }
  }
}

// A refusal's status says all: a body that never comes must not hold the answer back.
TEST_F(SignIn, RefusalIsAnsweredFromItsHeadWithoutWaitingForTheBody) {
  // One client error and one server error, both answered with the same refusal.
  for (const int status : {400, 503}) {
    SCOPED_TRACE(status);
    identity.script_next(FakeIdentityRoutes::kSignInPath,
                         ScriptedReply::head_then_stall(status, R"({"error":)", 4096));
    const auto summary = answer_while_held([&] { return sign_in(app, session, kEmail, kPassword); });
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), kSignInRefused);
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(fs::exists(session_file()));
  }
}

TEST_F(SignIn, NoNetworkNeverUsedHereLeavesTheSalt) {
  unplug_network();
  EXPECT_EQ(sign_in(app, session, kEmail, kPassword).error(), kNoOfflineCopy);
  const auto folder = offline_folder(app, kEmail);
  ASSERT_TRUE(folder);
  // Looking for an offline copy needs a derived key, and deriving one creates the account's salt.
  // The 16 bytes stay although the sign-in fails.
  EXPECT_EQ(fs::file_size(*folder / "salt"), 16u);
}

TEST_F(SignIn, EmptyEntriesSendNothing) {
  // The first address is a space, a tab and the UTF-8 bytes of the ideographic space U+3000. All
  // of it is trimmed, so it counts as empty; the check comes before any request.
  for (const auto& [email, password] : {std::pair<std::string, std::string>{" \t\xE3\x80\x80", kPassword},
                                        {"", kPassword},
                                        {kEmail, ""}}) {
    EXPECT_EQ(sign_in(app, session, email, password).error(), "Ingresa tu correo y contraseña.");
  }
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(SignIn, SendsTheNormalisedEmailAndTheUntouchedPassword) {
  identity.add_account("Ñandu@example.com", "   ");
  const auto summary = sign_in(app, session, "  ÑANDU@Example.COM\t", "   ");
  ASSERT_TRUE(summary) << summary.error();

  const auto sent = service.requests_to(FakeIdentityRoutes::kSignInPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, std::string("key=") + testing::kFakeIdentityApiKey);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // Pins the whole body, including the order of its members.
  EXPECT_EQ(sent[0].body, R"({"email":"Ñandu@example.com","password":"   ","returnSecureToken":true})");
  EXPECT_EQ(signed_in()->email, "Ñandu@example.com");
  EXPECT_EQ(saved()->email, "Ñandu@example.com");
}

TEST_F(SignIn, AnswersTheServicesSpellingButStoresTheTypedAddress) {
  identity.script_next(FakeIdentityRoutes::kSignInPath,
                       ScriptedReply::json(Json{{"idToken", "i"}, {"refreshToken", "r"}, {"email", "Ana@Example.com"}}));
  const auto summary = sign_in(app, session, "ANA@example.com", kPassword);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->email, "Ana@Example.com");
  EXPECT_EQ(signed_in()->email, kEmail);
  EXPECT_EQ(saved()->email, kEmail);
}

TEST_F(SignIn, SavedSessionOfTheSameAccountKeepsItsKeyWhenTheKeyFileIsGone) {
  ASSERT_TRUE(sign_in(app, session, kEmail, kPassword));
  // Puts a recognisable key into the saved session. With the key files removed below, that record
  // is the only place the next sign-in can get it from.
  ASSERT_TRUE(save_session(app, SavedSession{kEmail, "r", key_of(5)}));
  fs::remove_all(data() / "workspace-keys");

  ASSERT_TRUE(sign_in(app, session, kEmail, kPassword));
  EXPECT_EQ(signed_in()->key, key_of(5));
  EXPECT_EQ(saved()->key, key_of(5));
  // Offers a different key, 9, and still gets 5 back, which shows that a key already stored wins
  // over the one passed in.
  EXPECT_EQ(workspace_key(app, kEmail, key_of(9)), key_of(5));  // written to a new key file
}

TEST_F(SignIn, SavedSessionOfAnotherAccountIsReplaced) {
  ASSERT_TRUE(save_session(app, SavedSession{"otra@example.com", "r", key_of(5)}));
  ASSERT_TRUE(sign_in(app, session, kEmail, kPassword));
  EXPECT_EQ(saved()->email, kEmail);
  EXPECT_NE(saved()->key, key_of(5));  // the other account's key is not taken
}

TEST_F(SignIn, SavedSessionThatCannotBeOpenedEndsTheSignIn) {
  ASSERT_TRUE(prepare_private_folder(data(), ""));
  const Bytes garbage{1, 2, 3, 4};
  ASSERT_TRUE(write_private_file(session_file(), garbage, false));

  // A file that cannot be opened is not treated as absent: the sign-in stops and does not
  // overwrite it, although the password was accepted.
  EXPECT_EQ(sign_in(app, session, kEmail, kPassword).error(), "Windows no pudo abrir la sesión protegida.");
  EXPECT_EQ(sign_in_requests(), 1u);  // after the service accepted the password
  EXPECT_EQ(read_whole_file(session_file()), garbage);
  EXPECT_FALSE(signed_in());
}

// The saved session is written before the lock is taken, so the file holds the new session
// although the call fails.
TEST_F(SignIn, PoisonedLockAnswersAfterTheSavedSessionWasWritten) {
  poison_session();
  EXPECT_EQ(sign_in(app, session, kEmail, kPassword).error(), "Sesión no disponible.");
  EXPECT_EQ(saved()->email, kEmail);
}

TEST_F(SignIn, PurgesDeletedImportsOnceSignedIn) {
  ASSERT_TRUE(sign_in(app, session, kEmail, kPassword));
  const auto account = *signed_in();
  const std::string id = "LOCAL-W-" + sha256_hex("cancion");
  {
    auto store = open_workspace(app, account);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(register_local_file(*store, Json{{"id", id}, {"title", "Canción"}}));
    ASSERT_TRUE(mark_local_file_deleted(*store, id));
  }
  // The copy is named after the row's id with .mp3 added; that is the file the purge has to find.
  const auto copy = *imports_folder(app, kEmail) / (id + ".mp3");
  ASSERT_TRUE(write_private_file(copy, as_bytes("ID3"), false));

  // Signing in again to the same account runs the purge over the row marked above.
  ASSERT_TRUE(sign_in(app, session, kEmail, kPassword));
  EXPECT_FALSE(fs::exists(copy));
  auto store = open_workspace(app, account);
  ASSERT_TRUE(store);
  EXPECT_TRUE(list_local_files(*store)->empty());
}

// Unlike a restore, which puts no session in memory when its purge fails, a sign-in has already
// set and saved the new one by then. The caller gets the error while being signed in.
TEST_F(SignIn, FailedPurgeFailsTheSignInWithTheSessionInPlace) {
  ASSERT_TRUE(sign_in(app, session, kEmail, kPassword));
  {
    auto store = open_workspace(app, *signed_in());
    ASSERT_TRUE(store);
    ASSERT_TRUE(register_local_file(*store, Json{{"id", "no-local"}}));
    ASSERT_TRUE(mark_local_file_deleted(*store, "no-local"));
  }
  EXPECT_EQ(sign_in(app, session, kEmail, kPassword).error(), "Pista inválida.");
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(saved()->refresh_token, identity.latest_refresh_token(kEmail));
}

}  // namespace
}  // namespace tambolin
