/*
 * Checks what purge_deleted_local_files leaves on disk and in the workspace store. The fixture's
 * import() creates a row and its copy, optionally marked deleted; a test then disturbs one of
 * them, runs the purge, and compares the files and rows() with what should remain. Stores are
 * opened afresh for each step, with the fixture's account and key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "library/local_availability.h"
#include "workspace/purge_deleted_local_files.h"
#include "core/sha256.h"
#include "platform/app_folders.h"
#include "platform/private_files.h"
#include "support/temp_folder.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

// Hashing the seed gives a stable id of the accepted form, so a test can name the same track twice
// by its seed.
std::string local_id(const std::string& seed) { return "LOCAL-W-" + sha256_hex(seed); }

class PurgeDeletedLocalFiles : public ::testing::Test {
 protected:
  // The key has to stay the same through a test, because rows written under it do not open with
  // another.
  PurgeDeletedLocalFiles() {
    app.folders = std::make_shared<FixedAppFolders>(temp.path() / "data");
    account.email = "ana@example.com";
    account.key.fill(3);
  }

  // A registered import with its copy on disk, marked deleted or not.
  fs::path import(const std::string& id, bool deleted) {
    // The row comes first, then the mark, then the file; the purge is not involved, so a marked
    // track still has its copy on return.
    auto store = open_workspace(app, account);
    EXPECT_TRUE(store) << store.error();
    EXPECT_TRUE(register_local_file(*store, Json{{"id", id}, {"title", "Tema"}}));
    if (deleted) {
      EXPECT_TRUE(mark_local_file_deleted(*store, id));
    }
    const auto copy = local_track_path(app, account.email, id);
    EXPECT_TRUE(copy);
    EXPECT_TRUE(write_private_file(*copy, as_bytes("ID3"), false));
    return *copy;
  }

  // Marked rows are listed as well as live ones, which lets a test see a row the purge kept.
  // Sorting makes the result independent of the store's order.
  std::vector<std::string> rows() {
    auto store = open_workspace(app, account);
    EXPECT_TRUE(store);
    const auto listed = list_local_files(*store);
    EXPECT_TRUE(listed);
    std::vector<std::string> ids;
    for (const auto& row : listed.value_or(std::vector<LocalFileRecord>{})) ids.push_back(row.id);
    std::ranges::sort(ids);
    return ids;
  }

  // Declared first because the constructor builds the app's folders from its path; it is also
  // destroyed last.
  testing::TempFolder temp;
  AppHandle app;
  SignedInSession account;
};

TEST_F(PurgeDeletedLocalFiles, RemovesMarkedCopiesAndRowsOnly) {
  const auto kept = import(local_id("vivo"), false);
  const auto removed = import(local_id("borrado"), true);
  const std::string missing_copy = local_id("sin-copia");
  // Here the row is marked but its file is already gone, which must not keep the row alive.
  fs::remove(import(missing_copy, true));

  ASSERT_TRUE(purge_deleted_local_files(app, account));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(rows(), std::vector<std::string>{local_id("vivo")});
}

TEST_F(PurgeDeletedLocalFiles, CopyThatCannotBeRemovedKeepsItsRowForTheNextRun) {
  const std::string stuck = local_id("atascado");
  const auto copy = import(stuck, true);
  // A folder in the copy's place cannot be unlinked like a file.
  fs::remove(copy);
  // The inner folder makes the directory non-empty, so std::filesystem::remove would fail on it
  // too.
  fs::create_directories(copy / "dentro");
  const auto removed = import(local_id("borrado"), true);

  // One stuck copy does not fail the purge or hold back the other marked track.
  ASSERT_TRUE(purge_deleted_local_files(app, account));
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(rows(), std::vector<std::string>{stuck});

  fs::remove_all(copy);
  ASSERT_TRUE(purge_deleted_local_files(app, account));
  EXPECT_TRUE(rows().empty());
}

TEST_F(PurgeDeletedLocalFiles, MarkedRowWithoutALocalIdStopsThePurge) {
  {
    auto store = open_workspace(app, account);
    ASSERT_TRUE(store);
    ASSERT_TRUE(register_local_file(*store, Json{{"id", "../../fuera"}}));
    ASSERT_TRUE(mark_local_file_deleted(*store, "../../fuera"));
  }
  const auto live = import(local_id("vivo"), false);
  EXPECT_EQ(purge_deleted_local_files(app, account).error(), "Pista inválida.");
  EXPECT_TRUE(fs::exists(live));
  // Both the row with the bad id and the live one are still there.
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(PurgeDeletedLocalFiles, StoreFailuresPassThrough) {
  AppHandle no_folder;
  no_folder.folders = std::make_shared<FixedAppFolders>(std::nullopt);
  const auto failed = purge_deleted_local_files(no_folder, account);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());

  import(local_id("borrado"), true);
  SignedInSession other_key = account;
  other_key.key.fill(4);  // the rows do not open with another key
  EXPECT_FALSE(purge_deleted_local_files(app, other_key));
  // rows() reads with the right key again and shows that the failed purge dropped nothing.
  EXPECT_EQ(rows().size(), 1u);
}

}  // namespace
}  // namespace tambolin
