/*
 * Supplies sample data and a test base whose account keeps its files in a temporary folder. The
 * store and the session are set up separately: open_store works on `account` without signing it
 * in, so a test that needs a signed-in session must call sign_in first.
 */
#pragma once
// A signed-in account with its application data folder in a temporary folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "account/session.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "platform/private_files.h"
#include "support/temp_folder.h"
#include "workspace/operation.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin::testing {

inline Json track(const std::string& id, const std::string& title = "Tema") {
  return Json{{"id", id}, {"title", title}, {"artist", "Banda"}, {"duration_seconds", 200}};
}

// PL-2 starts empty and T3 is in no playlist, which leaves room for tests that add tracks.
inline Json sample_snapshot() {
  return Json::parse(R"({
    "ok": true,
    "display_name": "Ana",
    "email": "ana@example.com",
    "playlists": [
      {"id": "PL-1", "name": "Show", "type": "custom",
       "tracks": [{"id": "T1", "title": "Uno"}, {"id": "T2", "title": "Dos"}],
       "pads": ["", "", "", "", "", ""]},
      {"id": "PL-2", "name": "Ensayo", "type": "custom", "tracks": [], "pads": ["", "", "", "", "", ""]}
    ],
    "library_tracks": [{"id": "T1", "title": "Uno"}, {"id": "T2", "title": "Dos"}, {"id": "T3", "title": "Tres"}],
    "imported_tracks": [],
    "pad_catalog": [{"id": "P1", "title": "Intro", "type": "intro"}],
    "plan": {"name": "pro", "renews": 12}
  })");
}

inline Operation op(std::string id, std::string kind, std::string playlist_id, Json payload) {
  return Operation{std::move(id), std::move(kind), std::move(playlist_id), std::move(payload)};
}

class WorkspaceFixture : public ::testing::Test {
 protected:
  WorkspaceFixture() {
    app.folders = std::make_shared<FixedAppFolders>(folder.path());
    account.email = "ana@example.com";
    account.id_token = "token-1";
    account.key.fill(7);
  }

  // Each call opens the workspace anew, so a store held beside another is a separate connection.
  WorkspaceStore open_store() {
    auto store = open_workspace(app, account);
    EXPECT_TRUE(store) << store.error();
    return std::move(*store);
  }

  void sign_in(const SignedInSession& who) {
    // The lock is held for the assignment and released on return.
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    held->signed_in() = who;
  }

  std::filesystem::path store_file() const {
    return folder.path() / "workspace" / workspace_file_name(account.email);
  }

  // Declared first and so destroyed last, after the members that may still use paths inside it.
  TempFolder folder;
  AppHandle app;
  SignedInSession account;
  Session session;
};

}  // namespace tambolin::testing
