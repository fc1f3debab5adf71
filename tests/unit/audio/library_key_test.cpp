/*
 * Checks the two keys kept for an account and the opening of records sealed with a key. The
 * library key is derived with Argon2id from the password and a salt file that the first derivation
 * makes, so it is recomputed each time. The workspace key is a candidate from the caller: the
 * first one is stored protected, and later calls get that one back whatever they offer. Both start
 * with a race on first use, and a damaged file must be reported and left as it is.
 */
#include "library/library_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "library/account_folders.h"
#include "audio_fixture.h"
#include "core/aes_gcm.h"
#include "core/hex.h"
#include "core/sha256.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEmail = "ana@example.com";
// Debian's reference tool: echo -n pw | argon2 0123456789abcdef -id -t 2 -k 19456 -p 1 -l 32 -r
constexpr const char* kPwKnownAnswer =
    "aa11986f53323c413e6844bf08de8d0900cb42b5af9b3c88f960319d7d992e62";

class LibraryKey : public ::testing::Test, protected testing::AccountFilesFixture {
 protected:
  fs::path salt_file() { return *offline_folder(app, kEmail) / "salt"; }
  fs::path key_file(const std::string& email = kEmail) {
    return data() / "workspace-keys" / (sha256_hex(email) + ".dpapi");
  }
  // What the protector double is expected to write: its marker, then the plain bytes. Wrapping a
  // key of the wrong length this way gets past the unprotecting step and reaches the length check.
  static std::string protected_blob(const Bytes& plain) {
    Bytes blob{testing::ProtectorDouble::kMarker};
    blob.insert(blob.end(), plain.begin(), plain.end());
    return to_string(blob);
  }
};

TEST_F(LibraryKey, Argon2idKnownAnswer) {
  const auto direct = derive_key_with_salt("pw", as_bytes("0123456789abcdef"));
  ASSERT_TRUE(direct);
  EXPECT_EQ(to_hex(*direct), kPwKnownAnswer);

  // The same through the account's salt file.
  write_file(salt_file(), "0123456789abcdef");
  // The salt file already exists, so the derivation must use it instead of making a random one;
  // otherwise the known answer could not come out.
  const auto from_file = derive_library_key(app, kEmail, "pw");
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(to_hex(*from_file), kPwKnownAnswer);
}

TEST_F(LibraryKey, SaltIsMadeOnceAndTheSamePasswordGivesTheSameKey) {
  const auto first = derive_library_key(app, kEmail, "contraseña");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(fs::is_regular_file(salt_file()));
  const std::string salt = read_file(salt_file());
  EXPECT_EQ(salt.size(), kLibrarySaltSize);
  EXPECT_TRUE(is_private_to_user(salt_file()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(salt_file().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"salt"}) << "no temporary file is left behind";

  // The ASCII case of the address does not matter: one folder, one salt.
  const auto again = derive_library_key(app, "Ana@Example.com", "contraseña");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(read_file(salt_file()), salt);

  const auto other = derive_library_key(app, kEmail, "contraseñA");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
}

TEST_F(LibraryKey, RacingFirstDerivationsShareOneSalt) {
  std::vector<Result<Key>> keys(4);
  {
    // The inner block ends by joining the jthreads, so the keys are complete before they are read.
    // The vector has its final size beforehand and each thread writes its own element.
    std::vector<std::jthread> threads;
    for (auto& key : keys) {
      threads.emplace_back([&] { key = derive_library_key(app, kEmail, "pw"); });
    }
  }
  for (const auto& key : keys) {
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, *keys[0]);
  }
  // Equal keys show that the threads agreed on a salt; this shows that it is the one on disk,
  // which later derivations will read.
  const auto recomputed = derive_key_with_salt("pw", as_bytes(read_file(salt_file())));
  EXPECT_EQ(*recomputed, *keys[0]);
}

TEST_F(LibraryKey, SaltOfTheWrongSizeIsDamagedAndKept) {
  // One byte short, one byte long and empty. A replacement salt would give another key for the
  // same password, and records sealed under the old key would no longer open.
  for (const std::string& salt : {std::string(15, 's'), std::string(17, 's'), std::string()}) {
    write_file(salt_file(), salt);
    const auto key = derive_library_key(app, kEmail, "pw");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), "La biblioteca protegida está dañada.");
    EXPECT_EQ(read_file(salt_file()), salt);
  }
}

TEST_F(LibraryKey, DerivationFailureTexts) {
  // A folder in the salt's place cannot be read as a file, and must not be taken for a salt that
  // has yet to be made.
  fs::create_directories(salt_file());
  EXPECT_EQ(derive_library_key(app, kEmail, "pw").error(),
            "No pudimos abrir la biblioteca protegida.");
  EXPECT_EQ(derive_library_key(app_without_data_folder(), kEmail, "pw").error(),
            "No pudimos abrir la carpeta de la app.");
}

TEST_F(LibraryKey, FirstWorkspaceKeyStoresTheCandidateAndLaterCallsGetItBack) {
  const Key first = key_of(1);
  const auto stored = workspace_key(app, kEmail, first);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, first);
  ASSERT_TRUE(fs::is_regular_file(key_file()));
  EXPECT_TRUE(is_private_to_user(key_file()));
  EXPECT_EQ(read_file(key_file()), protected_blob(Bytes(first.begin(), first.end())));
  const auto file_time = fs::last_write_time(key_file());

  const auto later = workspace_key(app, kEmail, key_of(2));
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, first);
  EXPECT_EQ(protector->protect_calls.load(), 1) << "the stored key is not rewritten";
  EXPECT_EQ(fs::last_write_time(key_file()), file_time);

  // The address is hashed exactly as given: another spelling is another account here.
  const auto other = workspace_key(app, "Ana@example.com", key_of(3));
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, key_of(3));

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(data() / "workspace-keys")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{sha256_hex(kEmail) + ".dpapi",
                                          sha256_hex("Ana@example.com") + ".dpapi"}));
}

TEST_F(LibraryKey, RacingFirstWorkspaceKeysAllReturnTheStoredWinner) {
  std::vector<Result<Key>> keys(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The index is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        keys[i] = workspace_key(app, kEmail, key_of(static_cast<std::uint8_t>(i + 1)));
      });
    }
  }
  // A candidate that no thread offered: had none of theirs been stored, this one would come back
  // and match none of the results.
  const auto stored = workspace_key(app, kEmail, key_of(0xEE));
  ASSERT_TRUE(stored);
  for (const auto& key : keys) {
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, *stored);
  }
}

TEST_F(LibraryKey, WorkspaceKeyFailureTexts) {
  struct Case {
    const char* name;
    std::string key_file_content;
    const char* text;
  };
  const Case cases[] = {
      {"protected by someone else", "\x01 foreign blob", "Windows no pudo abrir la clave local."},
      {"31 bytes inside", protected_blob(Bytes(31, 7)), "La clave local está dañada."},
      {"33 bytes inside", protected_blob(Bytes(33, 7)), "La clave local está dañada."},
      {"empty file", "", "Windows no pudo abrir la clave local."},
  };
  for (const auto& c : cases) {
    write_file(key_file(), c.key_file_content);
    const auto key = workspace_key(app, kEmail, key_of(1));
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error(), c.text) << c.name;
    // The file must survive the failure, since overwriting it with the new candidate would lose
    // the stored key for good.
    EXPECT_EQ(read_file(key_file()), c.key_file_content) << c.name;
  }

  // The file left by the last case has to go first, or the folder could not be made under its
  // name.
  fs::remove(key_file());
  fs::create_directories(key_file());
  EXPECT_EQ(workspace_key(app, kEmail, key_of(1)).error(), "No pudimos abrir la clave local.");
}

TEST_F(LibraryKey, WorkspaceKeyFailuresBeforeAnyKeyIsStored) {
  protector->refuse_protect = true;
  EXPECT_EQ(workspace_key(app, kEmail, key_of(1)).error(),
            "Windows no pudo proteger la clave local.");
  EXPECT_FALSE(fs::exists(key_file()));

  EXPECT_EQ(workspace_key(app_without_data_folder(), kEmail, key_of(1)).error(),
            "Carpeta local no disponible.");

  fs::remove_all(data());
  write_file(data() / "workspace-keys", "a file, not a folder");
  // The protector still refuses, yet the text is not the one for a refusal: the folder for the
  // keys fails before protection is reached.
  EXPECT_EQ(workspace_key(app, kEmail, key_of(1)).error(), "No pudimos proteger la clave local.");
}

TEST_F(LibraryKey, SealedRecordOpening) {
  const Key key = key_of(5);
  const auto empty = seal(key, {});
  const auto record = seal(key, as_bytes("{\"a\":1}"));
  ASSERT_TRUE(empty && record);

  // One byte less than the usual AES-GCM nonce of 12 bytes and tag of 16, so it cannot hold even
  // an empty text and gets its own message.
  EXPECT_EQ(decrypt_library_blob(key, Bytes(27, 0)).error(),
            "La biblioteca offline no está disponible.");
  const auto opened_empty = decrypt_library_blob(key, *empty);
  ASSERT_TRUE(opened_empty);
  EXPECT_TRUE(opened_empty->empty());
  EXPECT_EQ(to_string(*decrypt_library_blob(key, *record)), "{\"a\":1}");

  // Every position is tried because the authentication has to cover the whole record, not just the
  // encrypted text.
  for (std::size_t i = 0; i < record->size(); ++i) {
    Bytes flipped = *record;
    flipped[i] ^= 0x01;
    EXPECT_EQ(decrypt_library_blob(key, flipped).error(),
              "Contraseña incorrecta o biblioteca offline dañada.")
        << "byte " << i;
  }
  // A wrong key and a damaged record fail the same authentication, so they share one message.
  EXPECT_EQ(decrypt_library_blob(key_of(6), *record).error(),
            "Contraseña incorrecta o biblioteca offline dañada.");
}

}  // namespace
}  // namespace tambolin
