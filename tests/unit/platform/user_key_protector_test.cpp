/*
 * Checks how UserKeyProtector seals and opens blobs with a key file that the first protect makes
 * in the data folder. Most steps build a new protector, so a key can reach a later step just
 * through the file, as it would in a later run. Refusal tests first seal a good blob, then spoil
 * one thing, such as the key file, its folder or the blob. Several of them also check that the key
 * on disk was not replaced, since blobs sealed earlier depend on it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.h"
#include "platform/app_folders.h"
#include "platform/private_files.h"
#include "platform/user_key_protector.h"
#include "support/temp_folder.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

class UserKeyProtectorTest : public ::testing::Test {
 protected:
  // Two levels below the temporary folder, and the fixture makes neither, so the first protect has
  // to create them.
  fs::path data_folder() const { return temp_.path() / "data" / "app"; }
  fs::path key_file() const { return data_folder() / kUserKeyFileName; }
  // Returns a new instance at each call, so nothing an earlier one held in memory can help a later
  // one.
  std::unique_ptr<UserKeyProtector> protector_in(const fs::path& folder) const {
    return std::make_unique<UserKeyProtector>(std::make_shared<FixedAppFolders>(folder));
  }
  std::unique_ptr<UserKeyProtector> protector() const { return protector_in(data_folder()); }

  testing::TempFolder temp_;
};

// Keeps the permission bits along with the set-id and sticky bits, so a comparison with 0700 or
// 0600 also fails on a stray special bit. stat follows links, so this describes what a link leads
// to.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST_F(UserKeyProtectorTest, RoundTripCreatesOnePrivateKeyAndFreshNonces) {
  // These 18 bytes give a blob of 1 + 12 + 18 + 16 = 47.
  const std::string plain = R"({"secret":"value"})";
  const auto blob = protector()->protect(as_bytes(plain));
  ASSERT_TRUE(blob);
  // version, nonce, ciphertext, tag
  EXPECT_EQ(blob->size(), 1 + 12 + plain.size() + 16);
  EXPECT_EQ((*blob)[0], 1);
  EXPECT_EQ(to_string(*blob).find("secret"), std::string::npos);

  EXPECT_EQ(mode_of(data_folder()), 0700u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  const auto key = read_whole_file(key_file());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);

  // A second instance (a later run) opens it with the same key and keeps that key.
  const auto opened = protector()->unprotect(*blob);
  ASSERT_TRUE(opened);
  EXPECT_EQ(to_string(*opened), plain);
  const auto again = protector()->protect(as_bytes(plain));
  ASSERT_TRUE(again);
  // Same text and same key, so the difference comes from the fresh nonce.
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(read_whole_file(key_file()), key);

  // Empty input is a valid secret: its blob is 29 bytes of version, nonce and tag, and opening it
  // gives an empty value, which is distinct from a failure.
  const auto empty = protector()->protect({});
  ASSERT_TRUE(empty);
  const auto empty_opened = protector()->unprotect(*empty);
  ASSERT_TRUE(empty_opened);
  EXPECT_TRUE(empty_opened->empty());
}

TEST_F(UserKeyProtectorTest, AnotherUsersKeyCannotOpenTheBlob) {
  const auto blob = protector()->protect(as_bytes("hello"));
  ASSERT_TRUE(blob);
  auto other = protector_in(temp_.path() / "other");
  // Sealing something first gives the other folder a key of its own, so the refusal below comes
  // from a wrong key and not from a missing one.
  ASSERT_TRUE(other->protect(as_bytes("theirs")));
  EXPECT_FALSE(other->unprotect(*blob));
}

TEST_F(UserKeyProtectorTest, MissingKeyFileFailsAndNoKeyIsMade) {
  const auto blob = protector()->protect(as_bytes("hello"));
  ASSERT_TRUE(blob);
  fs::remove(key_file());
  // Opening must not make a key: a new one could not open this blob, and its presence would hide
  // that the old one is lost.
  EXPECT_FALSE(protector()->unprotect(*blob));
  EXPECT_FALSE(fs::exists(key_file()));
  // A fresh folder without any key: the same.
  auto fresh = protector_in(temp_.path() / "fresh");
  EXPECT_FALSE(fresh->unprotect(*blob));
  EXPECT_FALSE(fs::exists(temp_.path() / "fresh" / kUserKeyFileName));
}

// Like every folder of account data, a data folder that is a link is refused, whatever it
// leads to: no key is read, used or made through it.
TEST_F(UserKeyProtectorTest, DataFolderThatIsALinkIsRefused) {
  const auto blob = protector()->protect(as_bytes("hello"));
  ASSERT_TRUE(blob);
  const auto key = read_whole_file(key_file());
  const fs::path linked = temp_.path() / "linked";
  fs::create_directory_symlink(data_folder(), linked);
  const auto through_link = protector_in(linked);
  EXPECT_FALSE(through_link->unprotect(*blob));
  EXPECT_FALSE(through_link->protect(as_bytes("x")));
  EXPECT_EQ(read_whole_file(key_file()), key);

  const fs::path empty = temp_.path() / "empty";
  fs::create_directory(empty);
  // The target is private to its owner and has no key yet, so the link is the only reason left for
  // protect to fail.
  fs::permissions(empty, fs::perms::owner_all);
  const fs::path to_empty = temp_.path() / "to-empty";
  fs::create_directory_symlink(empty, to_empty);
  EXPECT_FALSE(protector_in(to_empty)->protect(as_bytes("x")));
  EXPECT_FALSE(fs::exists(empty / kUserKeyFileName));
  // The folder it holds its key in is judged as it is, not what a link leads to.
  EXPECT_TRUE(protector()->unprotect(*blob));
}

TEST_F(UserKeyProtectorTest, KeyFileOpenToOtherUsersIsRefusedAndKept) {
  const auto blob = protector()->protect(as_bytes("hello"));
  ASSERT_TRUE(blob);
  const auto key = read_whole_file(key_file());
  // Each round adds one bit to 0600, giving 0640, 0604 and 0602, so every one of these bits has to
  // be enough for a refusal by itself.
  for (const fs::perms extra : {fs::perms::group_read, fs::perms::others_read, fs::perms::others_write}) {
    fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write | extra);
    EXPECT_FALSE(protector()->unprotect(*blob));
    EXPECT_FALSE(protector()->protect(as_bytes("x")));
    EXPECT_EQ(read_whole_file(key_file()), key);
  }
  // With the mode back at 0600 the untouched key works again, which shows that the mode alone
  // caused the refusals.
  fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(protector()->unprotect(*blob));
}

TEST_F(UserKeyProtectorTest, KeyFileOfTheWrongSizeIsRefusedAndNeverReplaced) {
  const auto blob = protector()->protect(as_bytes("hello"));
  ASSERT_TRUE(blob);
  // An empty file and the two sizes next to the valid 32, to catch a check that only sets a lower
  // or an upper bound.
  for (const std::size_t size : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
    const Bytes wrong(size, 7);
    ASSERT_TRUE(write_private_file(key_file(), wrong, false));
    EXPECT_FALSE(protector()->unprotect(*blob)) << size;
    EXPECT_FALSE(protector()->protect(as_bytes("x"))) << size;
    EXPECT_EQ(read_whole_file(key_file()), wrong) << size;
  }
  fs::remove(key_file());
  // A folder under the key's name is neither a readable key nor a free name, so protect has to
  // fail instead of making a key.
  fs::create_directory(key_file());
  EXPECT_FALSE(protector()->protect(as_bytes("x")));
}

TEST_F(UserKeyProtectorTest, DamagedBlobsAreRefused) {
  // Eleven bytes of text make a 40-byte blob: version at 0, nonce at 1 to 12, ciphertext at 13 to
  // 23, tag at 24 to 39. The offsets in the table below rely on this layout.
  const auto blob = protector()->protect(as_bytes("hello world"));
  ASSERT_TRUE(blob);
  const Bytes& good = *blob;
  auto with_byte = [&](std::size_t at, std::uint8_t value) {
    Bytes b(good.begin(), good.end());
    if (at < b.size()) b[at] = value;
    return b;
  };
  // Flipping the lowest bit guarantees a different value, whatever random byte was there.
  auto flipped = [&](std::size_t at) { return with_byte(at, static_cast<std::uint8_t>(good[at] ^ 1)); };
  Bytes appended(good.begin(), good.end());
  appended.push_back(0);
  const std::vector<std::pair<std::string, Bytes>> damaged = {
      {"empty", {}},
      {"version only", Bytes{1}},
      {"shorter than nonce and tag", Bytes(blob->begin(), blob->begin() + 28)},
      {"truncated tag", Bytes(blob->begin(), blob->end() - 1)},
      {"unknown version", with_byte(0, 2)},
      {"version zero", with_byte(0, 0)},
      {"nonce changed", flipped(1)},
      {"ciphertext changed", flipped(14)},
      {"tag changed", flipped(blob->size() - 1)},
      {"bytes appended", appended},
  };
  for (const auto& [name, bytes] : damaged) {
    EXPECT_FALSE(protector()->unprotect(bytes)) << name;
  }
  // The undamaged blob still opens, so the refusals came from the damage and not from a key lost
  // along the way.
  EXPECT_TRUE(protector()->unprotect(*blob));
}

TEST_F(UserKeyProtectorTest, RacingFirstProtectsAgreeOnOneKey) {
  constexpr int kThreads = 16;
  // Sized before the threads start, so each writes its own element and the vector never moves
  // while they run.
  std::vector<std::optional<Bytes>> blobs(kThreads);
  {
    // The inner scope ends by joining the threads, so the blobs are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        blobs[static_cast<std::size_t>(i)] = protector()->protect(as_bytes(std::to_string(i)));
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    const auto& blob = blobs[static_cast<std::size_t>(i)];
    ASSERT_TRUE(blob) << i;
    // Opens each blob with the key that ended up on disk. A thread that had sealed with a key of
    // its own, later discarded, would fail here.
    const auto opened = protector()->unprotect(*blob);
    ASSERT_TRUE(opened) << i;
    EXPECT_EQ(to_string(*opened), std::to_string(i));
  }
  // Only the key file remains: no temporary files of the losers.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(data_folder())) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{key_file()});
}

TEST_F(UserKeyProtectorTest, UnresolvableFolderProtectsNothing) {
  UserKeyProtector none(std::make_shared<FixedAppFolders>(std::nullopt));
  EXPECT_FALSE(none.protect(as_bytes("x")));
  // Forty bytes of value 1 carry the known version and are longer than the 29-byte minimum, so the
  // blob's form is not what gets it refused.
  EXPECT_FALSE(none.unprotect(Bytes(40, 1)));
}

}  // namespace
}  // namespace tambolin
