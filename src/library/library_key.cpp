/*
 * Derives, stores and applies the 32-byte key of an account's library. derive_library_key turns a
 * password and the salt file into a key; workspace_key takes a candidate and settles which key the
 * account uses. The salt file and the key file follow the same course: check for presence, read
 * the file if it is there, otherwise create it exclusively, and read the file on disk when another
 * creator came first. decrypt_library_blob opens sealed records with a key.
 */
#include "library/library_key.h"

#include <argon2.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "library/account_folders.h"
#include "core/aes_gcm.h"
#include "core/random.h"
#include "core/sha256.h"
#include "platform/private_files.h"
#include "platform/private_folders.h"

namespace tambolin {
namespace {

constexpr const char* kSaltUnreadable = "No pudimos abrir la biblioteca protegida.";
constexpr const char* kSaltDamaged = "La biblioteca protegida está dañada.";
constexpr const char* kDerivationFailed = "No pudimos proteger la biblioteca offline.";

constexpr const char* kKeyFolderUnavailable = "Carpeta local no disponible.";
constexpr const char* kKeyFolderFailed = "No pudimos proteger la clave local.";
constexpr const char* kProtectFailed = "Windows no pudo proteger la clave local.";
constexpr const char* kKeyWriteFailed = "No pudimos guardar la clave local.";
constexpr const char* kKeyUnreadable = "No pudimos abrir la clave local.";
constexpr const char* kUnprotectFailed = "Windows no pudo abrir la clave local.";
constexpr const char* kKeyDamaged = "La clave local está dañada.";

constexpr const char* kRecordTooShort = "La biblioteca offline no está disponible.";
constexpr const char* kRecordDoesNotOpen = "Contraseña incorrecta o biblioteca offline dañada.";

// These three values are part of the key's definition: changing one gives another key for the same
// password and salt, and records sealed under the earlier key do not open with it.
constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonMemoryKib = 19456;
constexpr std::uint32_t kArgonLanes = 1;

// Wipes a buffer that held key material when it goes out of scope.
class WipeOnExit {
 public:
  // Keeps a reference, so it must be declared after the buffer and in the same or an inner scope.
  explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
  // OPENSSL_cleanse rather than memset, which a compiler may drop when the memory is not read
  // again.
  ~WipeOnExit() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Bytes& bytes_;
};

enum class Presence { missing, present, unknown };

// Never treats "cannot tell" as "missing": a salt or key file must never be replaced, since
// everything sealed under the old key would become unreadable.
Presence presence_of(const std::filesystem::path& file) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as present and no new
  // file is made in its place.
  const auto status = std::filesystem::symlink_status(file, ec);
  // Tested before ec because a missing file can set ec too; in the other order a first sign-in
  // could end as unknown and never get its file.
  if (status.type() == std::filesystem::file_type::not_found) return Presence::missing;
  if (ec) return Presence::unknown;
  return Presence::present;
}

Result<Bytes> read_salt(const std::filesystem::path& file) {
  auto salt = read_whole_file(file);
  if (!salt) return fail(kSaltUnreadable);
  // A file of any size but 16 bytes, an empty one included, is refused instead of yielding a
  // different key.
  if (salt->size() != kLibrarySaltSize) return fail(kSaltDamaged);
  return std::move(*salt);
}

// The account's salt. A new salt is created exclusively and synced before it is used, so two
// first sign-ins racing on one account both end up with the one salt on disk.
Result<Bytes> load_or_create_salt(const std::filesystem::path& file) {
  switch (presence_of(file)) {
    case Presence::unknown:
      return fail(kSaltUnreadable);
    case Presence::present:
      return read_salt(file);
    case Presence::missing:
      break;
  }
  Bytes fresh(kLibrarySaltSize);
  // Fails before anything is written, so no salt file without random content is left behind.
  if (!fill_random(fresh)) return fail(kOfflineFolderFailed);
  switch (create_file_exclusively(file, fresh)) {
    case ExclusiveWrite::created:
      return fresh;
    case ExclusiveWrite::already_exists:
      // The salt just generated is dropped; the one on disk passes the same size check as on a
      // later sign-in.
      return read_salt(file);
    case ExclusiveWrite::failed:
      break;
  }
  return fail(kOfflineFolderFailed);
}

Result<Key> read_stored_key(Protector* protector, const std::filesystem::path& file) {
  const auto blob = read_whole_file(file);
  if (!blob) return fail(kKeyUnreadable);
  // A missing protector gives the same error as a blob that does not unprotect.
  auto plain = protector ? protector->unprotect(*blob) : std::nullopt;
  if (!plain) return fail(kUnprotectFailed);
  // Set up before the size check, so that a plaintext of the wrong length is wiped as well.
  WipeOnExit wipe(*plain);
  Key key{};
  // Also guards the copy below: the key is a fixed array, which a longer plaintext would overrun.
  if (plain->size() != key.size()) return fail(kKeyDamaged);
  std::ranges::copy(*plain, key.begin());
  return key;
}

}  // namespace

Result<Key> derive_key_with_salt(const std::string& password, ByteView salt) {
  Key key{};
  // The password goes in with its length, so a zero byte inside it does not cut it short. The
  // salt's length is not checked here; Argon2 itself rejects fewer than 8 bytes, which ends in
  // kDerivationFailed.
  const int rc =
      argon2id_hash_raw(kArgonPasses, kArgonMemoryKib, kArgonLanes, password.data(),
                        password.size(), salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return fail(kDerivationFailed);
  return key;
}

Result<Key> derive_library_key(const AppHandle& app, const std::string& email,
                               const std::string& password) {
  const auto folder = offline_folder(app, email);
  if (!folder) return fail(folder.error());
  const auto salt = load_or_create_salt(*folder / "salt");
  if (!salt) return fail(salt.error());
  return derive_key_with_salt(password, *salt);
}

Result<Key> workspace_key(const AppHandle& app, const std::string& email, const Key& candidate) {
  const auto data = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!data) return fail(kKeyFolderUnavailable);
  const std::filesystem::path folder = *data / "workspace-keys";
  for (const auto& level : {*data, folder}) {
    if (auto ready = prepare_private_folder(level, kKeyFolderFailed); !ready) return fail(ready.error());
  }
  const std::filesystem::path file = folder / (sha256_hex(email) + ".dpapi");

  switch (presence_of(file)) {
    case Presence::unknown:
      return fail(kKeyUnreadable);
    case Presence::present:
      // A key file that cannot be read or unprotected is an error, never a reason to store the
      // candidate over it.
      return read_stored_key(app.protector.get(), file);
    case Presence::missing:
      break;
  }
  // Protecting comes before creating the file, so a failure here leaves no key file that later
  // calls would take as the winner.
  const auto blob = app.protector ? app.protector->protect(candidate) : std::nullopt;
  if (!blob) return fail(kProtectFailed);
  // Exclusive creation: of two first sign-ins racing, the loser reads the winner's key, so no
  // store is ever sealed under a key that the key file does not hold.
  switch (create_file_exclusively(file, *blob)) {
    case ExclusiveWrite::created:
      return candidate;
    case ExclusiveWrite::already_exists:
      return read_stored_key(app.protector.get(), file);
    case ExclusiveWrite::failed:
      break;
  }
  return fail(kKeyWriteFailed);
}

Result<Bytes> decrypt_library_blob(const Key& key, ByteView sealed) {
  if (sealed.size() < kSealedOverhead) return fail(kRecordTooShort);
  auto plain = open_sealed(key, sealed);
  // Authenticated decryption cannot tell a wrong key from altered bytes, hence one message that
  // names both.
  if (!plain) return fail(kRecordDoesNotOpen);
  return std::move(*plain);
}

}  // namespace tambolin
