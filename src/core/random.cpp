/*
 * Gets random bytes from OpenSSL in a single call.
 */
#include "core/random.h"

#include <openssl/rand.h>

#include <limits>

namespace tambolin {

bool fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) return true;
  // RAND_bytes takes an int length, so a larger size would not survive the cast.
  if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace tambolin
