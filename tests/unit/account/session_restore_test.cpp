/*
 * Checks what restore_session makes of a session saved by an earlier run, using a fake identity
 * service and real files. Helpers build that earlier state: a real sign-in whose in-memory part is
 * then dropped, plus a stored snapshot, an offline copy or a removed import. A snapshot opens at
 * once and offline; without one the token is renewed, and the outcome is an online session, a
 * cleared one or the offline copy. Removed imports are purged on the way, and a purge that fails
 * ends the restore.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "sign_in/session_restore.h"
#include "sign_in/sign_in.h"
#include "account_fixture.h"
#include "library/local_availability.h"
#include "library/offline_home.h"
#include "core/sha256.h"
#include "platform/private_files.h"
#include "platform/private_folders.h"
#include "workspace/home_view.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;
using testing::FakeIdentityRoutes;
using testing::ScriptedReply;

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "secreto-1";
constexpr const char* kNoOfflineCopy = "Esta cuenta no tiene una biblioteca offline descargada.";

// The two records have different display names, so a test can tell whether the home in memory came
// from the snapshot or from the offline copy.
const Json kSnapshot = {{"display_name", "Ana"}, {"playlists", Json::array()}, {"imported_tracks", Json::array()}};
const Json kOfflineHome = {{"display_name", "Ana sin conexión"}, {"playlists", Json::array()}};

class SessionRestore : public testing::AccountFixture {
 public:
  SessionRestore() { identity.add_account(kEmail, kPassword); }

  // The state a previous run leaves: the saved session of a real sign-in, nothing in memory.
  SavedSession previous_run() {
    const auto summary = sign_in(app, session, kEmail, kPassword);
    EXPECT_TRUE(summary) << summary.error();
    // Only the in-memory session is emptied; the saved file stays, which is what a restore starts
    // from. If nothing was saved, the helper answers an empty record, and the failed expectations
    // above have already been noted.
    auto held = lock_session(session);
    EXPECT_TRUE(held);
    if (held) held->signed_in().reset();
    return saved().value_or(SavedSession{});
  }

  // Opening the account's store here takes the address and the saved key; token and home stay
  // unset. The key must come from the saved session, or the test would not be working with the
  // data the restore opens.
  SignedInSession account_of(const SavedSession& saved_session) const {
    return SignedInSession{saved_session.email, std::nullopt, std::nullopt, saved_session.key};
  }

  void store_snapshot(const SavedSession& saved_session) {
    auto store = open_workspace(app, account_of(saved_session));
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(save_snapshot(*store, kSnapshot));
  }

  // An import the user removed, its copy still on disk; answers the copy's path.
  fs::path removed_import(const SavedSession& saved_session) {
    // This prefix followed by a SHA-256 in hex is a form of id that the purge accepts; the last
    // test shows what happens with another one.
    const std::string id = "LOCAL-W-" + sha256_hex("tema");
    auto store = open_workspace(app, account_of(saved_session));
    EXPECT_TRUE(store);
    // The row has to be registered before it can be marked as deleted. The purge is then expected
    // to remove both the row and the file on disk.
    EXPECT_TRUE(register_local_file(*store, Json{{"id", id}}));
    EXPECT_TRUE(mark_local_file_deleted(*store, id));
    const auto copy = *local_track_path(app, kEmail, id);
    EXPECT_TRUE(write_private_file(copy, as_bytes("ID3"), false));
    return copy;
  }

  // Answers true when the store cannot be opened or listed, so an EXPECT_FALSE on it passes only
  // after a listing that worked and was empty.
  bool import_rows_left(const SavedSession& saved_session) {
    auto store = open_workspace(app, account_of(saved_session));
    if (!store) return true;
    const auto listed = list_local_files(*store);
    return !listed || !listed->empty();
  }

  // The sign-in in previous_run also sends requests, so the count to compare with must be taken
  // after it.
  std::size_t requests_since(std::size_t before) const { return service.requests().size() - before; }
};

TEST_F(SessionRestore, NoSavedSessionIsNull) {
  const auto restored = restore_session(app, session);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_FALSE(restored->has_value());
  EXPECT_FALSE(fs::exists(data() / "workspace"));  // no store opened, nothing purged
  EXPECT_FALSE(signed_in());
}

// A blob that cannot be opened gives an error and keeps its bytes. Only a refusal by the service
// clears the saved session.
TEST_F(SessionRestore, UnreadableSavedSessionStays) {
  ASSERT_TRUE(prepare_private_folder(data(), ""));
  const Bytes garbage{9, 9, 9};
  ASSERT_TRUE(write_private_file(session_file(), garbage, false));
  EXPECT_EQ(restore_session(app, session).error(), "Windows no pudo abrir la sesión protegida.");
  EXPECT_EQ(read_whole_file(session_file()), garbage);
}

TEST_F(SessionRestore, SnapshotOpensAtOnceWithoutAnyRequest) {
  const auto saved_session = previous_run();
  store_snapshot(saved_session);
  const auto copy = removed_import(saved_session);
  // The network goes only now, because previous_run needs the service for its sign-in.
  unplug_network();
  const std::size_t before = service.requests().size();

  const auto restored = restore_session(app, session);
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_TRUE(restored->has_value());
  EXPECT_EQ((*restored)->to_json().dump(), R"({"email":"ana@example.com","offline":true})");
  EXPECT_EQ(requests_since(before), 0u);

  const auto live = signed_in();
  ASSERT_TRUE(live);
  // A session without an id token is an offline one.
  EXPECT_FALSE(live->id_token);
  EXPECT_EQ(live->key, saved_session.key);
  auto store = open_workspace(app, account_of(saved_session));
  ASSERT_TRUE(store);
  // The home must equal the view built from the stored snapshot, so the store is opened again here
  // to compute the expected value.
  EXPECT_EQ(live->home, *load_workspace_view(*store).value());
  EXPECT_EQ(live->home->at("display_name"), "Ana");

  // The removed import was purged first.
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(import_rows_left(saved_session));
}

// A refusal is a definite answer: the saved file is deleted, and the result is an empty success,
// as if nobody had signed in.
TEST_F(SessionRestore, RefusedRenewalClearsTheSavedSession) {
  previous_run();
  identity.revoke_refresh_tokens(kEmail);
  const auto restored = restore_session(app, session);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_FALSE(restored->has_value());
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_FALSE(signed_in());
}

// With no snapshot stored, the restore has to attempt the renewal, and only its failure leads to
// the offline copy.
TEST_F(SessionRestore, UnreachableRenewalOpensTheOfflineCopy) {
  const auto saved_session = previous_run();
  ASSERT_TRUE(save_offline_home(app, account_of(saved_session), kOfflineHome));
  unplug_network();

  const auto restored = restore_session(app, session);
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_TRUE(restored->has_value());
  EXPECT_TRUE((*restored)->offline);
  const auto live = signed_in();
  ASSERT_TRUE(live);
  EXPECT_FALSE(live->id_token);
  EXPECT_EQ(live->home, kOfflineHome);
  // The saved token is kept, so a later restore can still renew the session.
  EXPECT_EQ(saved()->refresh_token, saved_session.refresh_token);
}

// The purge does not depend on how the restore ends: the import is gone although the call fails.
// The saved session stays for another attempt.
TEST_F(SessionRestore, UnreachableRenewalWithoutOfflineCopyStillPurged) {
  const auto saved_session = previous_run();
  const auto copy = removed_import(saved_session);
  unplug_network();

  EXPECT_EQ(restore_session(app, session).error(), kNoOfflineCopy);
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(fs::exists(session_file()));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(import_rows_left(saved_session));
}

TEST_F(SessionRestore, UnusableRenewalReplyCountsAsUnreachable) {
  const auto saved_session = previous_run();
  ASSERT_TRUE(save_offline_home(app, account_of(saved_session), kOfflineHome));
  // The reply is well-formed JSON but carries only an id_token. It is not taken as a refusal, so
  // the offline copy opens.
  identity.script_next(FakeIdentityRoutes::kTokenPath, ScriptedReply::json(Json{{"id_token", "i"}}));
  const auto restored = restore_session(app, session);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(restored->value().offline);
  EXPECT_EQ(signed_in()->home, kOfflineHome);
}

TEST_F(SessionRestore, RenewedSessionIsOnline) {
  const auto saved_session = previous_run();
  const auto restored = restore_session(app, session);
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_TRUE(restored->has_value());
  EXPECT_FALSE((*restored)->offline);

  const auto stored = saved();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->email, kEmail);
  // The renewal changes the token but not the key, which the account's stored data still needs.
  EXPECT_EQ(stored->key, saved_session.key);
  // The service replaces the refresh token on renewal, so the new one has to reach the file; the
  // next line compares it with the one issued last.
  EXPECT_NE(stored->refresh_token, saved_session.refresh_token);
  EXPECT_EQ(stored->refresh_token, identity.latest_refresh_token(kEmail));
  const auto live = signed_in();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->id_token, identity.latest_id_token(kEmail));
  // A renewed session starts without a home record; only the offline paths fill it in.
  EXPECT_FALSE(live->home);
}

TEST_F(SessionRestore, PoisonedLockWithASnapshot) {
  const auto saved_session = previous_run();
  store_snapshot(saved_session);
  // Poisoned last, because previous_run takes the lock itself. The snapshot would otherwise open,
  // so the failure comes from the lock.
  poison_session();
  EXPECT_EQ(restore_session(app, session).error(), "Sesión no disponible.");
}

TEST_F(SessionRestore, FailedPurgeEndsTheRestore) {
  const auto saved_session = previous_run();
  store_snapshot(saved_session);
  {
    // The inner scope closes the store before the restore opens it again.
    auto store = open_workspace(app, account_of(saved_session));
    ASSERT_TRUE(store);
    // This id is not in the accepted form, so the purge fails on it. Although a snapshot is there
    // to open, no session is put in memory.
    ASSERT_TRUE(register_local_file(*store, Json{{"id", "no-local"}}));
    ASSERT_TRUE(mark_local_file_deleted(*store, "no-local"));
  }
  EXPECT_EQ(restore_session(app, session).error(), "Pista inválida.");
  EXPECT_FALSE(signed_in());
}

}  // namespace
}  // namespace tambolin
