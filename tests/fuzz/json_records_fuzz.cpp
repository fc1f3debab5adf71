// Strict JSON records: any text is read or refused, and what is read stays within the depth
// limit, writes back to a text that reads as the same value, and copies and compares.
#include <algorithm>

#include "core/json.h"
#include "fuzz_input.h"

namespace {

int depth_of(const tambolin::Json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& element : value) deepest = std::max(deepest, depth_of(element));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tambolin;
  const auto text = fuzz::as_text(data, size);
  const auto strict = parse_json_strict(text);
  const auto lenient = parse_json(text);
  // What the strict reader takes, the lenient one takes as the same value.
  if (strict) fuzz::require(lenient && *lenient == *strict, "strict reading agrees with plain reading");
  if (!lenient) return 0;
  fuzz::require(depth_of(*lenient) <= kMaxJsonDepth, "depth within the limit");
  const Json copy = *lenient;
  fuzz::require(copy == *lenient, "a copy equals its original");
  const auto written = to_json_text(copy);
  const auto again = parse_json(written);
  fuzz::require(again.has_value(), "written text reads again");
  // Invalid UTF-8 is replaced when written, so the value may change once; after that the
  // text must stay the same.
  fuzz::require(to_json_text(*again) == written, "writing what was read again gives the same text");
  return 0;
}
