#include "core/sha256.h"

#include <openssl/evp.h>

#include <exception>

#include "core/hex.h"

namespace tambolin {

std::array<std::uint8_t, 32> sha256(ByteView data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // EVP_Digest only fails when memory runs out; a zero digest would silently name the wrong
  // file, so treat that as fatal.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::terminate();
  }
  return digest;
}

std::string sha256_hex(ByteView data) { return to_hex(sha256(data)); }

}  // namespace tambolin
