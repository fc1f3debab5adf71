/*
 * Parses text as an unsigned 64-bit number, refusing anything that is not wholly consumed.
 */
#include "offline_library/decimal_text.h"

#include <charconv>

namespace tambolin {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12a" stops before its end, and 18446744073709551616 is out of range; both give nullopt.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tambolin
