#pragma once
// HTTP header fields in the order they were sent or are to be sent: (name, value).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambolin {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header names match in any ASCII case ("Range", "range", "RANGE"); nothing else is folded.
constexpr bool same_header_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace tambolin
