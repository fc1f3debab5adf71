#pragma once
// JSON as the program reads and writes it. Records keep their members in the order written,
// so every JSON value is nlohmann's ordered_json.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tambolin {

using Json = nlohmann::ordered_json;

// Parses one JSON value (surrounding JSON white space allowed); nullopt for anything else.
// Never throws.
std::optional<Json> parse_json(std::string_view text);

// Like parse_json, but also refuses any object, at any depth, that names a member twice:
// nlohmann would otherwise keep the last one silently.
std::optional<Json> parse_json_strict(std::string_view text);

// Compact JSON text. Invalid UTF-8 inside strings is replaced rather than thrown on.
std::string to_json_text(const Json& value);

}  // namespace tambolin
