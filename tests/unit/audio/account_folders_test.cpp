#include "library/account_folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "library/library_key.h"
#include "audio_fixture.h"
#include "core/sha256.h"
#include "platform/private_folders.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

class AccountFolders : public ::testing::Test, protected testing::AccountFilesFixture {};

bool is_private_folder(const fs::path& folder) {
  const auto perms = fs::status(folder).permissions();
  return fs::is_directory(folder) && (perms & fs::perms::all) == fs::perms::owner_all;
}

TEST_F(AccountFolders, OfflineFolderFoldsOnlyAsciiCaseAndIsPrivate) {
  const auto mixed = offline_folder(app, "Ana.Perez@Example.COM");
  const auto lower = offline_folder(app, "ana.perez@example.com");
  ASSERT_TRUE(mixed && lower);
  EXPECT_EQ(*mixed, *lower);
  EXPECT_EQ(*mixed, data() / "offline" / sha256_hex("ana.perez@example.com"));
  EXPECT_TRUE(is_private_folder(*mixed));
  EXPECT_TRUE(is_private_folder(data() / "offline"));
  EXPECT_TRUE(is_private_folder(data()));

  // "Ñ" is not an ASCII letter: it is kept as it is and names another folder than "ñ".
  const auto capital = offline_folder(app,
                                      "\xc3\x91"
                                      "and\xc3\xba@x.pe");
  const auto small = offline_folder(app,
                                    "\xc3\xb1"
                                    "and\xc3\xba@x.pe");
  ASSERT_TRUE(capital && small);
  EXPECT_NE(*capital, *small);
}

TEST_F(AccountFolders, ImportsFolderHashesTheAddressExactlyAsGiven) {
  const auto mixed = imports_folder(app, "Ana@Example.com");
  const auto lower = imports_folder(app, "ana@example.com");
  ASSERT_TRUE(mixed && lower);
  EXPECT_NE(*mixed, *lower);
  EXPECT_EQ(*mixed, data() / "imports" / sha256_hex("Ana@Example.com"));
  EXPECT_TRUE(is_private_folder(*mixed));
  EXPECT_TRUE(is_private_folder(data() / "imports"));
}

TEST_F(AccountFolders, FailureTexts) {
  const AppHandle none = app_without_data_folder();
  EXPECT_EQ(offline_folder(none, "a@b.pe").error(), "No pudimos abrir la carpeta de la app.");
  EXPECT_EQ(imports_folder(none, "a@b.pe").error(), "Carpeta no disponible.");

  // A file where the data folder should be: no folder can be made below it.
  write_file(data(), "not a folder");
  EXPECT_EQ(offline_folder(app, "a@b.pe").error(), "No pudimos preparar la biblioteca offline.");
  EXPECT_EQ(imports_folder(app, "a@b.pe").error(), "No pudimos abrir tu biblioteca importada.");
}

// Another user who could change one of the account's folders could move its files away or
// plant links there, and a link in place of a folder sends its files wherever the link's owner
// chose: each level is refused, with a text naming it, when found either way.
TEST_F(AccountFolders, FoldersOthersCouldChangeOrThatAreLinksAreRefusedNamingThem) {
  const std::string email = "ana@example.com";
  const SignedInSession session{email, std::nullopt, std::nullopt, key_of(1)};
  auto error_of = [](const auto& result) { return result ? std::string("<used>") : result.error(); };
  using Use = std::function<std::string()>;
  const Use offline = [&] { return error_of(offline_folder(app, email)); };
  const Use imports = [&] { return error_of(imports_folder(app, email)); };
  const Use keys = [&] { return error_of(workspace_key(app, email, key_of(1))); };
  const Use store = [&] { return error_of(open_workspace(app, session)); };
  for (const auto& use : {offline, imports, keys, store}) ASSERT_EQ(use(), "<used>");

  const std::pair<fs::path, Use> cases[] = {
      {data(), offline},
      {data(), store},
      {data() / "offline", offline},
      {data() / "offline" / sha256_hex(email), offline},
      {data() / "imports", imports},
      {data() / "imports" / sha256_hex(email), imports},
      {data() / "workspace-keys", keys},
      {data() / "workspace", store},
  };
  for (const auto& [folder, use] : cases) {
    SCOPED_TRACE(folder.string());
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(use(), unsafe_folder_text(folder));
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(use(), "<used>");

    // The same folder, private and ours, reached through a link put in its place.
    fs::path moved = folder;
    moved += ".moved";
    fs::rename(folder, moved);
    fs::create_directory_symlink(moved, folder);
    EXPECT_EQ(use(), unsafe_folder_text(folder));
    fs::remove(folder);
    fs::rename(moved, folder);
    EXPECT_EQ(use(), "<used>");
  }
}

}  // namespace
}  // namespace tambolin
