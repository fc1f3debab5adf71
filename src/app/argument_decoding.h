#pragma once
// Reads a command's JSON arguments by their kinds. What each kind accepts:
//   text                a JSON string; absent or null refused
//   optional text       a JSON string; absent or null give no value
//   list of texts       an array whose elements are all strings; absent or null refused
//   optional list       the same; absent or null give no value
//   true/false          true or false; absent or null refused
//   optional true/false the same; absent or null give no value
//   small count         an integer 0..255 stored as an integer; a number written with a
//                       fraction or exponent (2.0, 1.5, 2e0) is refused, as are negative and
//                       larger numbers; absent or null refused
//   optional fraction   a JSON number from 0 up to, not including, 1 (0.25, 0, 2.5e-1);
//                       absent or null give no value
// Nothing is trimmed or checked beyond the kind. Keys the command does not name are ignored.
// Error texts name the argument and the command, never the value that was sent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_table.h"
#include "core/json.h"
#include "core/result.h"

namespace tambolin {

// No value: an optional argument that was absent or null.
struct NoValue {
  bool operator==(const NoValue&) const = default;
};

using ArgumentValue =
    std::variant<NoValue, std::string, std::vector<std::string>, bool, std::uint8_t, double>;

// The decoded arguments of one call, read by the command bodies by key and kind. Reading a key
// the command does not declare, or as another kind, is a programming error and throws
// std::logic_error (the dispatcher then answers with its fallback text).
class DecodedArgs {
 public:
  void set(std::string_view key, ArgumentValue value);

  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  const std::vector<std::string>& text_list(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_text_list(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  std::uint8_t small_count(std::string_view key) const;
  std::optional<double> optional_fraction(std::string_view key) const;

 private:
  const ArgumentValue& value(std::string_view key) const;
  std::map<std::string, ArgumentValue, std::less<>> values_;
};

// One argument of `command`, from the arguments object `args` (anything but an object counts
// as an object without keys).
Result<ArgumentValue> decode_argument(const Json& args, std::string_view command,
                                      const ArgumentSpec& entry);

// The decoding text of a call whose arguments could not be read as JSON at all.
std::string unreadable_arguments_text(std::string_view command);

// Every argument of the command in its order; the first that cannot be decoded wins.
Result<DecodedArgs> decode_arguments(const CommandSpec& command, const Json& args);

}  // namespace tambolin
