#pragma once
// A signed-in account with an open library (a stored snapshot), the committed MP3 samples and
// a scripted open-file dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/session.h"
#include "core/sha256.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "platform/private_files.h"
#include "support/scripted_file_chooser.h"
#include "support/temp_folder.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin::testing {

// tagged.mp3: 1.5 s, ID3v2 title "  Canción de prueba " and artist "Banda Local";
// untagged.mp3: 2.2 s without a tag; short.mp3: 0.4 s without a tag. Mono, 8 kHz, 8 kbit/s.
inline std::filesystem::path mp3_sample(const char* name) {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "fixtures" /
         "mp3" / name;
}

inline std::string file_bytes(const std::filesystem::path& file) {
  const auto bytes = read_whole_file(file);
  if (!bytes) throw std::runtime_error("unreadable: " + file.string());
  return to_string(*bytes);
}

inline std::string local_id_of(const std::filesystem::path& file) {
  return "LOCAL-W-" + sha256_hex(file_bytes(file));
}

class ImportFixture : public ::testing::Test {
 protected:
  ImportFixture() {
    app.folders = std::make_shared<FixedAppFolders>(data());
    app.file_chooser = chooser;
    account.email = "ana@example.com";
    account.id_token = "token-1";
    account.key.fill(7);
  }

  std::filesystem::path data() const { return temp.path() / "data"; }
  std::filesystem::path picks() const { return temp.path() / "picks"; }
  std::filesystem::path imports() const {
    return data() / "imports" / sha256_hex(account.email);
  }

  void sign_in(const SignedInSession& who) {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    held->signed_in() = who;
  }

  WorkspaceStore open_store() {
    auto store = open_workspace(app, account);
    if (!store) throw std::runtime_error(store.error());
    return std::move(*store);
  }

  // Signs in and stores a library snapshot holding these imported tracks.
  void open_library(Json imported = Json::array()) {
    sign_in(account);
    Json home = Json::object();
    home["playlists"] = Json::array();
    home["library_tracks"] = Json::array();
    home["imported_tracks"] = std::move(imported);
    auto store = open_store();
    ASSERT_TRUE(save_snapshot(store, home));
  }

  // A copy of a sample under another name, with `extra` bytes after its audio so that its
  // content (and so its id) differs.
  std::filesystem::path pick(const char* sample, const std::string& name,
                             const std::string& extra = "") {
    std::filesystem::create_directories(picks());
    const auto file = picks() / name;
    const std::string content = file_bytes(mp3_sample(sample)) + extra;
    if (!write_private_file(file, as_bytes(content), false)) throw std::runtime_error(name);
    return file;
  }

  std::vector<Operation> queued() {
    auto store = open_store();
    const auto entries = read_outbox(store).value();
    std::vector<Operation> operations;
    for (const auto& entry : entries) operations.push_back(entry.operation);
    return operations;
  }

  std::vector<LocalFileRecord> local_rows() {
    auto store = open_store();
    return list_local_files(store).value();
  }

  // The names of the files in the account's imports folder, but for the lock file of imports.
  std::vector<std::string> imported_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(imports(), ec)) {
      if (entry.path().filename() == "import.lock") continue;
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

  TempFolder temp;
  std::shared_ptr<ScriptedFileChooser> chooser = std::make_shared<ScriptedFileChooser>();
  AppHandle app;
  SignedInSession account;
  Session session;
};

}  // namespace tambolin::testing
