/*
 * Builds the state that serving an imported track depends on: a row in the account's encrypted
 * store and a file at the path derived from its e-mail and track id. Rows and copies can be made
 * separately, so a test can have one without the other. The temporary folder underlies both.
 */
#pragma once
// An account with imported tracks: store rows and MP3 copies in a fresh data folder.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "account/session.h"
#include "library/local_availability.h"
#include "core/sha256.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "platform/private_files.h"
#include "support/temp_folder.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin::testing {

inline std::string local_id_of(const std::string& seed) { return "LOCAL-W-" + sha256_hex(seed); }

// Bytes that differ from their neighbours, so a window read from the wrong place shows.
inline std::string patterned_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term shifts the pattern, which would otherwise repeat every 256 bytes: byte 0 is
  // 0, but byte 256 is (1792 + 1) % 256 = 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

class ImportedTrackFixture {
 protected:
  ImportedTrackFixture() {
    app.folders = std::make_shared<FixedAppFolders>(data());
    account.email = "ana@example.com";
    account.key.fill(5);
  }

  std::filesystem::path data() const { return temp.path() / "data"; }

  void register_row(const std::string& id, bool deleted = false) {
    auto store = open_workspace(app, account);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(register_local_file(*store, Json{{"id", id}, {"title", "Tema"}}));
    // Deletion marks a row that is already there, so it has to follow the registration.
    if (deleted) {
      ASSERT_TRUE(mark_local_file_deleted(*store, id));
    }
  }

  void write_copy(const std::string& id, const std::string& content) {
    const auto copy = local_track_path(app, account.email, id);
    ASSERT_TRUE(copy) << copy.error();
    ASSERT_TRUE(write_private_file(*copy, as_bytes(content), false));
  }

  void import(const std::string& id, const std::string& content, bool deleted = false) {
    register_row(id, deleted);
    write_copy(id, content);
  }

  TempFolder temp;
  AppHandle app;
  SignedInSession account;
};

}  // namespace tambolin::testing
