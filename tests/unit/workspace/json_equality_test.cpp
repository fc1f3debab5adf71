#include <gtest/gtest.h>

#include "workspace/json_equality.h"

namespace tambolin {
namespace {

TEST(JsonEquality, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},           // an integer never equals a float
      {"1.0", "1", false},
      {"1.5", "1.5", true},
      {"1e2", "100", false},         // an exponent makes a float
      {"1e2", "100.0", true},
      {"-3", "-3", true},
      {"18446744073709551615", "-1", false},  // unsigned and signed keep their values
      {"\"5\"", "5", false},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"A\"", false},
      {"null", "null", true},
      {"null", "false", false},
      {"true", "true", true},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1.0]", false},
      {R"({"a":1,"b":[2]})", R"({"b":[2],"a":1})", true},  // member order does not count
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":2,"x":1.0}})", false},
      {"{}", "[]", false},
  };
  for (const auto& c : cases) {
    const Json a = Json::parse(c.a);
    const Json b = Json::parse(c.b);
    EXPECT_EQ(json_equal(a, b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(json_equal(b, a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(JsonEquality, IntegersBuiltInCodeEqualParsedOnes) {
  EXPECT_TRUE(json_equal(Json(5), Json::parse("5")));        // signed vs unsigned storage
  EXPECT_TRUE(json_equal(Json(5u), Json(static_cast<std::int64_t>(5))));
}

TEST(JsonEquality, MissingIdCountsAsNull) {
  EXPECT_TRUE(element_id(Json::parse(R"({"title":"x"})")).is_null());
  EXPECT_TRUE(element_id(Json("T1")).is_null());  // not an object
  EXPECT_EQ(element_id(Json::parse(R"({"id":"T1"})")), "T1");
  EXPECT_TRUE(json_equal(element_id(Json::object()), Json()));
}

TEST(JsonEquality, IdSetFollowsTheSameRules) {
  JsonIdSet set;
  set.insert(Json("A"));
  set.insert(Json(1));
  set.insert(Json());
  set.insert(Json::parse(R"({"k":[1,2],"j":true})"));
  EXPECT_TRUE(set.contains(Json("A")));
  EXPECT_FALSE(set.contains(Json("a")));
  EXPECT_TRUE(set.contains(Json::parse("1")));
  EXPECT_FALSE(set.contains(Json(1.0)));
  EXPECT_TRUE(set.contains(Json()));
  EXPECT_TRUE(set.contains(Json::parse(R"({"j":true,"k":[1,2]})")));
  EXPECT_FALSE(set.contains(Json(false)));
}

}  // namespace
}  // namespace tambolin
