#include "library/account_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "audio_fixture.h"
#include "core/sha256.h"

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

}  // namespace
}  // namespace tambolin
