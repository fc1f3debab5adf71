/*
 * Checks trimming, JSON reading and JSON writing, each case on its own with no shared state.
 * Trimming and refusals run from tables of inputs, and a failed row prints its input. The writing
 * tests compare exact text or only the absence of an exception.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/unicode_trim.h"

namespace tambolin {
namespace {

TEST(UnicodeTrim, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The literals are split before "a" because a hex escape takes in every hex digit after it:
  // "\x85a" would be one escape.
  const Case cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\x85" "a" "\xC2\xA0", "a"},                       // U+0085, U+00A0
      {"\xE1\x9A\x80" "a" "\xE2\x80\x8A", "a"},               // U+1680, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9" "a" "\xE2\x80\xAF", "a"},   // U+2028, U+2029, U+202F
      {"\xE2\x81\x9F" "a" "\xE3\x80\x80", "a"},               // U+205F, U+3000
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},               // U+200B is not white space
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},               // nor is the byte-order mark
      {"a\xC3\xA1 ", "a\xC3\xA1"},                            // a trailing letter with an accent stays
      {" \xFF ", "\xFF"},                                     // invalid bytes are kept
      {"\xE3\x80\x80", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
  }
}

TEST(Json, ParseRefusesAnythingButOneValue) {
  EXPECT_TRUE(parse_json(" {\"a\":1} \n"));
  EXPECT_TRUE(parse_json("[1,2]"));
  EXPECT_TRUE(parse_json("3"));
  // "{} x" and the two joined objects begin with a whole value, so the rest of the text has to be
  // read too.
  for (const char* bad : {"", " ", "{", "{} x", "<html>", "{\"a\":1}{}", "nul"}) {
    EXPECT_FALSE(parse_json(bad)) << bad;
  }
}

TEST(Json, StrictParseRefusesDuplicateMembersAtAnyDepth) {
  // Names clash only within one object; "a" recurs here in separate ones.
  EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2},"c":[{"a":1},{"a":2}]})"));
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":1})"));
  EXPECT_FALSE(parse_json_strict(R"({"x":{"k":1,"k":2}})"));
  EXPECT_FALSE(parse_json_strict(R"([{"k":1,"k":2}])"));
  EXPECT_FALSE(parse_json_strict(R"({"a":1} trailing)"));
}

TEST(Json, KeepsMemberOrderWhenWriting) {
  Json record;
  record["email"] = "a@b.c";
  record["refresh_token"] = "r";
  record["key"] = Json::array({1, 2});
  // Sorted members would put "key" before "refresh_token".
  EXPECT_EQ(to_json_text(record), R"({"email":"a@b.c","refresh_token":"r","key":[1,2]})");
}

TEST(Json, WritingNeverThrowsOnInvalidUtf8) {
  const Json value = std::string("a\xFF");
  EXPECT_NO_THROW(to_json_text(value));
}

}  // namespace
}  // namespace tambolin
