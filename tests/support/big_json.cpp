/*
 * Builds JSON texts by plain string appending, with no JSON library involved.
 */
#include "support/big_json.h"

namespace tambolin::testing {

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string nested_objects(std::size_t levels) {
  std::string text;
  // Six bytes a level cover the five of {"a": and one closing brace, so the text grows without
  // reallocating.
  text.reserve(levels * 6 + 2);
  for (std::size_t i = 0; i < levels; ++i) text += i + 1 < levels ? "{\"a\":" : "{";
  text += std::string(levels, '}');
  return text;
}

std::string numbered_members(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text;
}

std::string wide_object(std::size_t count) { return "{" + numbered_members(count) + "}"; }

std::string list_filled_to(const std::string& element, std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  text += '[';
  // The 2 counts a comma and the closing bracket: "1" in 6 bytes gives [1,1], as a third copy
  // would need 7.
  while (text.size() + element.size() + 2 <= bytes) {
    if (text.size() > 1) text += ',';
    text += element;
  }
  return text + ']';
}

std::string object_of_named_members(int members, std::size_t name_length, const std::string& value) {
  std::string object = "{";
  for (int i = 0; i < members; ++i) {
    std::string name = std::to_string(i);
    // name_length must be no shorter than the longest number, or the unsigned subtraction wraps.
    // With 12 members and length 3, names run from nn0 to n11.
    name.insert(0, name_length - name.size(), 'n');
    object += (i > 0 ? ",\"" : "\"") + name + "\":" + value;
  }
  return object + "}";
}

}  // namespace tambolin::testing
