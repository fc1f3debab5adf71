/*
 * Pins down two id checks with tables of accepted and refused texts: the strict form of a local
 * track id, and the wider form allowed for item ids, which a local id also meets.
 */
#include "library/local_id.h"

#include <gtest/gtest.h>

#include <string>

namespace tambolin {
namespace {

const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(LocalId, OnlyPrefixAndSixtyFourLowerCaseHexDigits) {
  struct Case {
    std::string id;
    bool local;
  };
  std::string upper = "LOCAL-W-" + kHex64;
  // Index 20 is the thirteenth hex digit, a 'c'. Replacing it keeps the length at 72, so only the
  // letter case can cause the refusal.
  upper[20] = 'A';
  const Case cases[] = {
      {"LOCAL-W-" + kHex64, true},
      {upper, false},
      {"LOCAL-W-" + kHex64.substr(1), false},
      {"LOCAL-W-" + kHex64 + "0", false},
      {"local-w-" + kHex64, false},
      {"LOCAL-X-" + kHex64, false},
      {"LOCAL-W-" + kHex64.substr(0, 63) + "g", false},
      {"LOCAL-W-", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_id(c.id), c.local) << c.id;
}

TEST(ItemId, TwoToOneHundredSixtyAsciiLettersDigitsHyphensUnderscores) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The lengths sit on both sides of each limit: 1 and 2, 160 and 161. The last case passes its
  // length of 3, since otherwise the string would end at the NUL and be refused merely for being
  // one character long.
  const Case cases[] = {
      {"ab", true},
      {"a", false},
      {"", false},
      {std::string(160, 'z'), true},
      {std::string(161, 'z'), false},
      {"PL-W-12_ab-XY9", true},
      {"LOCAL-W-" + kHex64, true},
      {"a.b", false},
      {"a/b", false},
      {"../x", false},
      {"a b", false},
      {"\xc3\xb1"
       "and\xc3\xba",
       false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_item_id(c.id), c.valid) << c.id;
}

}  // namespace
}  // namespace tambolin
