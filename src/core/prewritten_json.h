#pragma once
// An answer whose JSON text was written beforehand (a whole library view put together from
// kept parts), carried as a Json value so that it travels the same way as any other answer.
// Whoever turns answers into text splices it in unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tambolin {

// The binary subtype that marks written JSON text inside a Json value.
inline constexpr std::uint8_t kPrewrittenJsonSubtype = 0x4A;

inline Json prewritten_json(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kPrewrittenJsonSubtype);
}

// The written text, when the value carries one.
inline std::optional<std::string_view> prewritten_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kPrewrittenJsonSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The value itself: written text is read back (for the rare reader that needs the value).
inline Json answer_value(const Json& value) {
  if (auto text = prewritten_text(value)) return Json::parse(*text);
  return value;
}

}  // namespace tambolin
