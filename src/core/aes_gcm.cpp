/*
 * Encrypts and decrypts whole buffers with AES-256-GCM through OpenSSL. The sealed form is the
 * nonce, the ciphertext and the tag in one run: sealing draws a random nonce and puts it in front,
 * and opening cuts it off again before decrypting. A refused size or a failed OpenSSL call gives
 * nullopt, with no word on which it was.
 */
#include "core/aes_gcm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "core/random.h"

namespace tambolin {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// OpenSSL takes lengths as int, so a larger size would be cut short by the casts below.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(std::numeric_limits<int>::max()); }

}  // namespace

// The caller must never use a nonce twice with one key: GCM then loses both its secrecy and its
// proof against changes.
std::optional<Bytes> gcm_encrypt(const Key& key, const Nonce& nonce, ByteView plain) {
  if (!fits_int(plain.size())) return std::nullopt;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    return std::nullopt;
  }
  Bytes out(plain.size() + kGcmTagSize);
  int written = 0;
  // Empty input skips the update, and the result is the tag alone.
  if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), out.data(), &written, plain.data(),
                                          static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  int final_len = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &final_len) != 1) return std::nullopt;
  const auto body = static_cast<std::size_t>(written + final_len);
  // The tag exists only once the final step has run, so the order matters. GCM adds no padding, so
  // the tag lands right behind as many bytes as `plain` has.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          out.data() + body) != 1) {
    return std::nullopt;
  }
  out.resize(body + kGcmTagSize);
  return out;
}

std::optional<Bytes> gcm_decrypt(const Key& key, const Nonce& nonce, ByteView cipher_and_tag) {
  if (cipher_and_tag.size() < kGcmTagSize || !fits_int(cipher_and_tag.size())) return std::nullopt;
  const std::size_t body = cipher_and_tag.size() - kGcmTagSize;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    return std::nullopt;
  }
  // Holds plaintext not yet proven until the final step; on failure it is dropped here and never
  // reaches the caller.
  Bytes out(body);
  int written = 0;
  if (body > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &written, cipher_and_tag.data(),
                                    static_cast<int>(body)) != 1) {
    return std::nullopt;
  }
  // OpenSSL takes a non-const pointer for the expected tag but only reads it.
  Bytes tag(cipher_and_tag.begin() + static_cast<std::ptrdiff_t>(body), cipher_and_tag.end());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          tag.data()) != 1) {
    return std::nullopt;
  }
  int final_len = 0;
  // The tag is compared here, so it has to be set before. A wrong key, a wrong nonce or a changed
  // byte ends in nullopt.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &final_len) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(written + final_len));
  return out;
}

std::optional<Bytes> seal(const Key& key, ByteView plain) {
  Nonce nonce{};
  // Without random bytes nothing is sealed, as the zeroed nonce would be the same each time.
  if (!fill_random(nonce)) return std::nullopt;
  auto body = gcm_encrypt(key, nonce, plain);
  if (!body) return std::nullopt;
  Bytes out;
  out.reserve(nonce.size() + body->size());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

std::optional<Bytes> open_sealed(const Key& key, ByteView sealed) {
  // Must come before the copy, which reads a full nonce without looking at the size.
  if (sealed.size() < kSealedOverhead) return std::nullopt;
  Nonce nonce{};
  std::copy_n(sealed.begin(), nonce.size(), nonce.begin());
  return gcm_decrypt(key, nonce, sealed.subspan(nonce.size()));
}

}  // namespace tambolin
