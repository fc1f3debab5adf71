#pragma once
#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace tambolin {

// Fills the buffer from the operating system's random source (through OpenSSL).
// Returns false when no random bytes could be had.
[[nodiscard]] bool fill_random(std::span<std::uint8_t> out);

}  // namespace tambolin
