#pragma once
// The per-user protection service on Linux: data sealed with a random key that only this user
// can read, kept in the application data folder. It guards against other users of the machine
// and against a protected file copied elsewhere without the key file.
#include <filesystem>
#include <memory>
#include <optional>

#include "core/bytes.h"
#include "platform/app_folders.h"
#include "platform/protector.h"

namespace tambolin {

// Name of the key file inside the application data folder.
inline constexpr const char* kUserKeyFileName = "user-key";

// Blob: the format version, a 12-byte random nonce, the AES-256-GCM ciphertext and its tag.
inline constexpr std::uint8_t kProtectedBlobVersion = 1;

class UserKeyProtector final : public Protector {
 public:
  explicit UserKeyProtector(std::shared_ptr<const AppFolders> folders);
  UserKeyProtector(const UserKeyProtector&) = delete;
  UserKeyProtector& operator=(const UserKeyProtector&) = delete;

  // Creates the user key on first use.
  std::optional<Bytes> protect(ByteView plain) override;
  // Never creates a key: without this user's key nothing can be opened.
  std::optional<Bytes> unprotect(ByteView blob) override;

 private:
  std::optional<std::filesystem::path> key_file() const;

  std::shared_ptr<const AppFolders> folders_;
};

}  // namespace tambolin
