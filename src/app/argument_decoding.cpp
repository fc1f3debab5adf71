/*
 * Turns a call's JSON arguments into typed values and serves them to the command bodies.
 * decode_arguments walks the command's declared arguments, decode_argument settles absent and null
 * ones and leaves the rest to convert, and the results go into a DecodedArgs. An absent optional
 * argument is stored as NoValue rather than left out, so after decoding every declared key has an
 * entry and a failed lookup means a key the command never declared.
 */
#include "app/argument_decoding.h"

#include <stdexcept>
#include <utility>

namespace tambolin {

namespace {

// An optional kind left out of this list would be refused when absent or null, as if it were
// required.
bool is_optional(ArgumentKind kind) {
  return kind == ArgumentKind::optional_text || kind == ArgumentKind::optional_text_list ||
         kind == ArgumentKind::optional_flag || kind == ArgumentKind::optional_fraction;
}

const char* expectation(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::text:
    case ArgumentKind::optional_text:
      return "expected a string";
    case ArgumentKind::text_list:
    case ArgumentKind::optional_text_list:
      return "expected a list of strings";
    case ArgumentKind::flag:
    case ArgumentKind::optional_flag:
      return "expected a boolean";
    case ArgumentKind::small_count:
      return "expected an integer from 0 to 255";
    case ArgumentKind::optional_fraction:
      return "expected a number from 0 to below 1";
  }
  return "unexpected value";
}

// With key email and command sign_in the text begins: invalid args `email` for command `sign_in`:
std::string error_prefix(std::string_view key, std::string_view command) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  return text;
}

// The value of a present, non-null key, or nullopt when it is not of the kind.
std::optional<ArgumentValue> convert(const Json& value, ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::text:
    case ArgumentKind::optional_text:
      if (!value.is_string()) return std::nullopt;
      return ArgumentValue{value.get<std::string>()};
    case ArgumentKind::text_list:
    case ArgumentKind::optional_text_list: {
      if (!value.is_array()) return std::nullopt;
      std::vector<std::string> texts;
      texts.reserve(value.size());
      for (const auto& element : value) {
        // One element of another type refuses the whole list; an empty array gives an empty list.
        if (!element.is_string()) return std::nullopt;
        texts.push_back(element.get<std::string>());
      }
      return ArgumentValue{std::move(texts)};
    }
    case ArgumentKind::flag:
    case ArgumentKind::optional_flag:
      if (!value.is_boolean()) return std::nullopt;
      return ArgumentValue{value.get<bool>()};
    case ArgumentKind::small_count:
      // Only numbers stored as integers: "2.0" parses as a floating-point number and is refused.
      if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // Tested before the cast, which would otherwise wrap 256 to 0.
        if (n <= 255) return ArgumentValue{static_cast<std::uint8_t>(n)};
      } else if (value.is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so from parsed text this branch
        // sees negatives such as -1, which fall through to nullopt.
        const auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= 255) return ArgumentValue{static_cast<std::uint8_t>(n)};
      }
      return std::nullopt;
    case ArgumentKind::optional_fraction: {
      if (!value.is_number()) return std::nullopt;
      const double n = value.get<double>();
      // The negated form also refuses NaN, for which both comparisons are false; 0 passes and 1
      // does not.
      if (!(n >= 0.0 && n < 1.0)) return std::nullopt;
      return ArgumentValue{n};
    }
  }
  return std::nullopt;
}

}  // namespace

void DecodedArgs::set(std::string_view key, ArgumentValue value) {
  values_.insert_or_assign(std::string(key), std::move(value));
}

const ArgumentValue& DecodedArgs::value(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) throw std::logic_error("argument not declared by the command");
  return it->second;
}

// Needs exactly the type T: a NoValue throws too, so an argument that may be absent must be read
// through its optional accessor.
template <class T>
static const T& required(const ArgumentValue& value) {
  if (const auto* held = std::get_if<T>(&value)) return *held;
  throw std::logic_error("argument read as another kind");
}

// Only NoValue becomes nullopt; a value of another type still throws.
template <class T>
static std::optional<T> optional(const ArgumentValue& value) {
  if (std::holds_alternative<NoValue>(value)) return std::nullopt;
  return required<T>(value);
}

// The reference points into this object's map and lasts only as long as the entry does;
// optional_text returns a copy.
const std::string& DecodedArgs::text(std::string_view key) const {
  return required<std::string>(value(key));
}

std::optional<std::string> DecodedArgs::optional_text(std::string_view key) const {
  return optional<std::string>(value(key));
}

const std::vector<std::string>& DecodedArgs::text_list(std::string_view key) const {
  return required<std::vector<std::string>>(value(key));
}

std::optional<std::vector<std::string>> DecodedArgs::optional_text_list(
    std::string_view key) const {
  return optional<std::vector<std::string>>(value(key));
}

bool DecodedArgs::flag(std::string_view key) const { return required<bool>(value(key)); }

std::optional<bool> DecodedArgs::optional_flag(std::string_view key) const {
  return optional<bool>(value(key));
}

std::uint8_t DecodedArgs::small_count(std::string_view key) const {
  return required<std::uint8_t>(value(key));
}

std::optional<double> DecodedArgs::optional_fraction(std::string_view key) const {
  return optional<double>(value(key));
}

Result<ArgumentValue> decode_argument(const Json& args, std::string_view command,
                                      const ArgumentSpec& entry) {
  // Stays null when the key is absent, which keeps that case apart from a key holding JSON null.
  // For a required text named email, the first ends in "missing required key email", the second in
  // "expected a string".
  const Json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(entry.key);
    if (it != args.end()) value = &*it;
  }
  if (value == nullptr || value->is_null()) {
    if (is_optional(entry.kind)) return ArgumentValue{NoValue{}};
    std::string text = error_prefix(entry.key, command);
    if (value == nullptr) {
      text += "missing required key ";
      text += entry.key;
    } else {
      text += expectation(entry.kind);
    }
    return fail(std::move(text));
  }
  if (auto converted = convert(*value, entry.kind)) return std::move(*converted);
  return fail(error_prefix(entry.key, command) + expectation(entry.kind));
}

std::string unreadable_arguments_text(std::string_view command) {
  std::string text = "invalid args for command `";
  text += command;
  text += "`: the arguments are not valid JSON";
  return text;
}

// The first failure returns at once and drops what was decoded so far, so the caller never gets a
// partial set.
Result<DecodedArgs> decode_arguments(const CommandSpec& command, const Json& args) {
  DecodedArgs decoded;
  for (const auto& entry : command.arguments) {
    auto value = decode_argument(args, command.name, entry);
    if (!value) return fail(std::move(value.error()));
    decoded.set(entry.key, std::move(*value));
  }
  return decoded;
}

}  // namespace tambolin
