/*
 * Turns 16 random bytes into UUID text, ending the process if they cannot be had.
 */
#include "core/uuid.h"

#include <array>
#include <cstdint>
#include <exception>

#include "core/hex.h"
#include "core/random.h"

namespace tambolin {

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> raw{};
  if (!fill_random(raw)) std::terminate();
  // The high nibble holds the version: 0xAB becomes 0x4B.
  raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x40);
  // The top two bits hold the variant, 10: 0xFF becomes 0xBF.
  raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);
  const std::string hex = to_hex(raw);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20, 12);
}

}  // namespace tambolin
