#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace tambolin {

std::array<std::uint8_t, 32> sha256(ByteView data);

// Lower-case hexadecimal SHA-256: names of per-account and per-item files, local track ids.
std::string sha256_hex(ByteView data);
inline std::string sha256_hex(std::string_view text) { return sha256_hex(as_bytes(text)); }

}  // namespace tambolin
