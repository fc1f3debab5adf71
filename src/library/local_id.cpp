/*
 * Checks ids byte by byte against two fixed shapes, using plain range comparisons, so the locale
 * plays no part and a non-ASCII byte fails.
 */
#include "library/local_id.h"

#include <algorithm>

namespace tambolin {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The 8 bytes of "LOCAL-W-" plus 64 digits; it must change together with the prefix.
constexpr std::size_t kLocalIdLength = 72;

}  // namespace

bool is_valid_item_id(std::string_view id) {
  return id.size() >= 2 && id.size() <= 160 &&
         std::ranges::all_of(id, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_local_id(std::string_view id) {
  return id.size() == kLocalIdLength && id.starts_with(kLocalIdPrefix) &&
         std::ranges::all_of(id.substr(kLocalIdPrefix.size()), is_lower_hex_digit);
}

}  // namespace tambolin
