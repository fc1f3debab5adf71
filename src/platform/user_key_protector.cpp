#include "platform/user_key_protector.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "core/aes_gcm.h"
#include "core/random.h"
#include "platform/private_files.h"
#include "platform/private_folders.h"

namespace tambolin {
namespace {

// A key held in memory, wiped when it goes out of scope.
class HeldKey {
 public:
  HeldKey() = default;
  ~HeldKey() { OPENSSL_cleanse(key_.data(), key_.size()); }
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  Key& get() { return key_; }

 private:
  Key key_{};
};

// Wipes a buffer that held key bytes.
void wipe(Bytes& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// Reads the existing key. A file that other users may read or change is no key at all: the
// protection would be worth nothing.
bool read_key(const std::filesystem::path& file, Key& out) {
  if (!is_private_to_user(file)) return false;
  auto content = read_whole_file(file);
  if (!content) return false;
  const bool usable = content->size() == out.size();
  if (usable) std::copy(content->begin(), content->end(), out.begin());
  wipe(*content);
  return usable;
}

// The existing key, or a new one when there is no key file yet. Of two first calls racing,
// the exclusive creation picks one key and the other call reads it back.
bool read_or_create_key(const std::filesystem::path& file, Key& out) {
  // Like every folder of account data: made when missing, and refused when it is a link or
  // another user could change it, also when it holds a key already.
  if (!prepare_private_folder(file.parent_path(), "")) return false;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    HeldKey fresh;
    if (!fill_random(fresh.get())) return false;
    switch (create_file_exclusively(file, fresh.get())) {
      case ExclusiveWrite::created:
        out = fresh.get();
        return true;
      case ExclusiveWrite::already_exists:
        break;
      case ExclusiveWrite::failed:
        return false;
    }
  }
  // An existing key that cannot be used is never replaced: that would lose every blob made
  // with it.
  return read_key(file, out);
}

}  // namespace

UserKeyProtector::UserKeyProtector(std::shared_ptr<const AppFolders> folders)
    : folders_(std::move(folders)) {}

std::optional<std::filesystem::path> UserKeyProtector::key_file() const {
  if (!folders_) return std::nullopt;
  auto folder = folders_->data_folder();
  if (!folder) return std::nullopt;
  return *folder / kUserKeyFileName;
}

std::optional<Bytes> UserKeyProtector::protect(ByteView plain) {
  const auto file = key_file();
  if (!file) return std::nullopt;
  HeldKey key;
  if (!read_or_create_key(*file, key.get())) return std::nullopt;
  auto sealed = seal(key.get(), plain);
  if (!sealed) return std::nullopt;
  Bytes blob;
  blob.reserve(1 + sealed->size());
  blob.push_back(kProtectedBlobVersion);
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  return blob;
}

std::optional<Bytes> UserKeyProtector::unprotect(ByteView blob) {
  if (blob.size() < 1 + kSealedOverhead || blob[0] != kProtectedBlobVersion) return std::nullopt;
  const auto file = key_file();
  if (!file) return std::nullopt;
  // Without a folder there is no key; with one, it is judged as protect() judges it, and
  // nothing is made.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file->parent_path(), ec))) return std::nullopt;
  if (!prepare_private_folder(file->parent_path(), "")) return std::nullopt;
  HeldKey key;
  if (!read_key(*file, key.get())) return std::nullopt;
  return open_sealed(key.get(), blob.subspan(1));
}

}  // namespace tambolin
