#pragma once
// The account's 32-byte library key: derived from the password with Argon2id and the
// account's salt, and kept protected per account so that later sign-ins get the same key.
#include <string>

#include "core/bytes.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr std::size_t kLibrarySaltSize = 16;

// The key for this password and the account's salt (`salt` in the offline folder, made once
// from the random source when missing). Same password, same PC: same key.
Result<Key> derive_library_key(const AppHandle& app, const std::string& email,
                               const std::string& password);

// Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes, no secret and no associated data.
// Fails with "No pudimos proteger la biblioteca offline.".
Result<Key> derive_key_with_salt(const std::string& password, ByteView salt);

// The key kept for the account in `workspace-keys/<sha256 hex of the e-mail>.dpapi`. When
// that file exists its key wins and the candidate is ignored; otherwise the candidate is
// protected, stored and returned. Two racing first calls both return the stored winner.
Result<Key> workspace_key(const AppHandle& app, const std::string& email, const Key& candidate);

// Opens one sealed record (nonce | ciphertext | tag, no associated data) with the key.
Result<Bytes> decrypt_library_blob(const Key& key, ByteView sealed);

}  // namespace tambolin
