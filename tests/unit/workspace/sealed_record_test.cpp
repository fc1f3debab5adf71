/*
 * Checks encrypted records at two levels: byte strings sealed and opened directly under a key, and
 * SQLite store files whose rows hold such records. A record that fails authentication gives
 * kForeignRecord, while one that opens but holds no valid JSON gives an error starting with
 * kStoreFailurePrefix, so a wrong key can be told from bad content. The store tests mostly change
 * one thing at a time, such as the address, the key or the path, and keep the rest of the
 * fixture's account.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/aes_gcm.h"
#include "workspace/sealed_record.h"
#include "workspace/store_texts.h"
#include "workspace_fixture.h"

namespace tambolin::testing {
namespace {

Key key_of(std::uint8_t fill) {
  Key k;
  k.fill(fill);
  return k;
}

TEST(SealedRecord, Boundaries) {
  const Key key = key_of(1);
  // 27 bytes cannot even hold a nonce and a tag.
  const Bytes short_record(27, 0);
  // The length check has an error of its own, kept apart from the one for a tag that does not
  // match.
  auto too_short = open_record(key, short_record);
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error(), kDamagedRecord);

  // 28 bytes: a valid seal of the empty text, which is no JSON value.
  auto empty = seal(key, ByteView{});
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 28u);
  auto empty_opened = open_record(key, *empty);
  ASSERT_FALSE(empty_opened);
  // The tag matches here, so the failure comes from parsing the empty text and must not be
  // reported as a foreign record.
  EXPECT_TRUE(empty_opened.error().starts_with(kStoreFailurePrefix)) << empty_opened.error();

  auto sealed = seal_json(key, Json{{"a", 1}});
  ASSERT_TRUE(sealed);
  auto other_key = open_record(key_of(2), *sealed);
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error(), kForeignRecord);

  Bytes altered = *sealed;
  // The 7 bytes of {"a":1} and the 28 added by sealing make 35, so index 14 is in range. GCM
  // cannot tell one flipped bit from a wrong key, hence the same error as above.
  altered[14] ^= 0x01;
  auto tampered = open_record(key, altered);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), kForeignRecord);

  auto again = seal_json(key, Json{{"a", 1}});
  ASSERT_TRUE(again);
  // Each seal uses a new nonce, so equal content gives different bytes, and records can be
  // compared only once opened.
  EXPECT_NE(*sealed, *again);
  EXPECT_EQ(*open_record(key, *sealed), *open_record(key, *again));
}

TEST(SealedRecord, TrailingTextAndParseErrorsDoNotEchoTheContent) {
  const Key key = key_of(3);
  auto spaced = seal(key, as_bytes("{\"a\":1}  \n"));
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*open_record(key, *spaced), (Json{{"a", 1}}));

  auto trailing = seal(key, as_bytes("{\"a\":1} secreto"));
  ASSERT_TRUE(trailing);
  auto opened = open_record(key, *trailing);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with(kStoreFailurePrefix));
  // Messages from the JSON parser quote the text they stopped at; passing one on would put
  // decrypted content into the error.
  EXPECT_EQ(opened.error().find("secreto"), std::string::npos) << opened.error();
}

class StoreFile : public WorkspaceFixture {};

TEST_F(StoreFile, TextInADataColumnFailsTheRead) {
  auto store = open_store();
  ASSERT_TRUE(save_snapshot(store, sample_snapshot()));
  // SQLite lets a BLOB column hold text, so the readers must check the stored type. The UPDATE
  // needs the snapshot saved above: without that row it would change nothing.
  ASSERT_TRUE(store.connection().execute_batch(
      "INSERT INTO outbox(id,data) VALUES('x','not a blob'); UPDATE snapshot SET data='text'"));
  auto outbox = read_outbox(store);
  ASSERT_FALSE(outbox);
  EXPECT_TRUE(outbox.error().starts_with(kStoreFailurePrefix)) << outbox.error();
  auto snapshot = read_snapshot(store);
  ASSERT_FALSE(snapshot);
  EXPECT_TRUE(snapshot.error().starts_with(kStoreFailurePrefix)) << snapshot.error();
}

TEST_F(StoreFile, OneFilePerAccountKeptPrivate) {
  { auto store = open_store(); ASSERT_TRUE(save_snapshot(store, sample_snapshot())); }
  // The key stays the same, so a second file can only come from the address.
  SignedInSession other = account;
  other.email = "beto@example.com";
  { auto store = open_workspace(app, other); ASSERT_TRUE(store); }

  const auto workspace = folder.path() / "workspace";
  EXPECT_TRUE(std::filesystem::exists(workspace / workspace_file_name("ana@example.com")));
  EXPECT_TRUE(std::filesystem::exists(workspace / workspace_file_name("beto@example.com")));
  EXPECT_EQ(workspace_file_name("ana@example.com").string().size(), 64u + 7u);

  struct stat info {};
  ASSERT_EQ(::stat(workspace.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The same account opens the same file with its snapshot; another key cannot read it.
  auto again = open_store();
  // While a connection is open the journal files exist; all three stay with this user.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto file = store_file();
    // += extends the file name itself, where / would start a new path component.
    file += suffix;
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << suffix;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
  }
  EXPECT_TRUE(read_snapshot(again).value().has_value());
  SignedInSession wrong_key = account;
  wrong_key.key.fill(8);
  // Opening succeeds even with the wrong key; the mismatch shows only when a record is read.
  auto foreign = open_workspace(app, wrong_key);
  ASSERT_TRUE(foreign);
  auto read = read_snapshot(*foreign);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kForeignRecord);
}

TEST_F(StoreFile, OpeningFailures) {
  AppHandle nowhere;
  nowhere.folders = std::make_shared<FixedAppFolders>(std::nullopt);
  auto no_folder = open_workspace(nowhere, account);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), kNoLocalFolder);

  // A file where the folder `workspace` should be.
  ASSERT_TRUE(write_private_file(folder.path() / "workspace", as_bytes("x"), false));
  auto blocked = open_workspace(app, account);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), kCannotCreateWorkspaceFolder);

  // The byte 0xFF never occurs in UTF-8, the encoding SQLite expects for file names.
  auto bad_path = open_workspace_store(folder.path() / std::string("bad\xff.sqlite"), account.key);
  ASSERT_FALSE(bad_path);
  EXPECT_TRUE(bad_path.error().starts_with(kStoreFailurePrefix));

  // SQLite takes an empty file for a new database, so the file needs enough bytes to be read as a
  // header and rejected.
  const std::string garbage(4096, 'g');
  ASSERT_TRUE(write_private_file(folder.path() / "garbage.sqlite", as_bytes(garbage), false));
  auto not_a_database = open_workspace_store(folder.path() / "garbage.sqlite", account.key);
  ASSERT_FALSE(not_a_database);
  EXPECT_TRUE(not_a_database.error().starts_with(kStoreFailurePrefix)) << not_a_database.error();
}

// A link planted under the store's name is never opened: SQLite would write the records into
// whatever it leads to.
TEST_F(StoreFile, LinkInPlaceOfTheStoreIsNotFollowed) {
  const std::filesystem::path victim = folder.path() / "victim";
  ASSERT_TRUE(write_private_file(victim, as_bytes("ajeno"), false));
  const std::filesystem::path linked = folder.path() / "linked.sqlite";
  std::filesystem::create_symlink(victim, linked);
  auto store = open_workspace_store(linked, account.key);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().starts_with(kStoreFailurePrefix)) << store.error();
  // The error alone would not reveal an open that failed after writing, so the target's bytes are
  // compared too.
  EXPECT_EQ(read_whole_file(victim), Bytes({'a', 'j', 'e', 'n', 'o'}));
  EXPECT_TRUE(std::filesystem::is_symlink(linked));
}

}  // namespace
}  // namespace tambolin::testing
