#pragma once
// AES-256-GCM with a 12-byte nonce and a 16-byte tag, no associated data.
#include <array>
#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace tambolin {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
// The smallest sealed record: a nonce and a tag around an empty plaintext.
inline constexpr std::size_t kSealedOverhead = kGcmNonceSize + kGcmTagSize;

using Nonce = std::array<std::uint8_t, kGcmNonceSize>;

// Ciphertext followed by its tag, under the given nonce.
std::optional<Bytes> gcm_encrypt(const Key& key, const Nonce& nonce, ByteView plain);
// Opens ciphertext-and-tag; nullopt when the tag does not verify.
std::optional<Bytes> gcm_decrypt(const Key& key, const Nonce& nonce, ByteView cipher_and_tag);

// A sealed record: a fresh random nonce, the ciphertext and its tag.
std::optional<Bytes> seal(const Key& key, ByteView plain);
// Opens a sealed record; nullopt when it is too short or does not verify.
std::optional<Bytes> open_sealed(const Key& key, ByteView sealed);

}  // namespace tambolin
