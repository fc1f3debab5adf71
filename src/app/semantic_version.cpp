#include "app/semantic_version.h"

#include <charconv>

namespace tambolin {

namespace {

// Reads one number at the front of `text` and removes it; nullopt for an empty number, a
// leading zero or a value that does not fit.
std::optional<std::uint32_t> take_number(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || (digits > 1 && text[0] == '0')) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
  if (error != std::errc{}) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

bool take_dot(std::string_view& text) {
  if (text.empty() || text.front() != '.') return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto major = take_number(text);
  if (!major || !take_dot(text)) return std::nullopt;
  auto minor = take_number(text);
  if (!minor || !take_dot(text)) return std::nullopt;
  auto patch = take_number(text);
  if (!patch || !text.empty()) return std::nullopt;
  return SemanticVersion{*major, *minor, *patch};
}

}  // namespace tambolin
