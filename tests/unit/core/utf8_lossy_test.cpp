#include <gtest/gtest.h>

#include "core/utf8_lossy.h"

namespace tambolin {
namespace {

TEST(Utf8Lossy, EachMaximalIllFormedPartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"canci\xC3\xB3n \xF0\x9F\x8E\xB5", "canci\xC3\xB3n \xF0\x9F\x8E\xB5"},  // valid stays
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82" "A", r + "A"},                // a cut three-byte sequence is one part
      {"\xC0\xAF", r + r},                      // overlong forms are never well-formed
      {"\xED\xA0\x80", r + r + r},              // nor are surrogates
      {"\xF4\x90\x80\x80", r + r + r + r},      // nor code points above U+10FFFF
      {"\xF0\x9F\x8E", r},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8_lossy(c.in), c.out) << c.in;
}

TEST(FirstCodePoints, NeverSplitsACharacter) {
  EXPECT_EQ(first_code_points("a\xC3\xB1" "b", 2), "a\xC3\xB1");
  EXPECT_EQ(first_code_points("\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5", 1), "\xF0\x9F\x8E\xB5");
  EXPECT_EQ(first_code_points("abc", 10), "abc");
  EXPECT_EQ(first_code_points("abc", 0), "");
}

}  // namespace
}  // namespace tambolin
