#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace tambolin {

// An unsigned decimal number that fits in 64 bits: one or more ASCII digits with at most one
// leading "+", nothing else (no blanks, no sign "-").
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace tambolin
