/*
 * Fixes the rules by which JSON values count as equal, and checks that the id containers built on
 * them agree. json_equal is strict about kind: integers compare by value whatever their
 * signedness, but never equal a float. element_id gives the value to compare, and JsonIdSet and
 * JsonIdIndex look such values up by hash, so values that compare equal must also hash alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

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
  // Each pair is compared both ways round, since equality must not depend on which side a value
  // stands.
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

// With null standing for a missing id, two elements without ids compare as equal, and so does one
// whose id is null.
TEST(JsonEquality, MissingIdCountsAsNull) {
  EXPECT_TRUE(element_id(Json::parse(R"({"title":"x"})")).is_null());
  EXPECT_TRUE(element_id(Json("T1")).is_null());  // not an object
  EXPECT_EQ(element_id(Json::parse(R"({"id":"T1"})")), "T1");
  EXPECT_TRUE(json_equal(element_id(Json::object()), Json()));
}

TEST(JsonEquality, IdSetFollowsTheSameRules) {
  // Ids may be any JSON value, null and objects included; an object is found again whatever the
  // order of its members.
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

// Number ids are hashed: the hash must follow json_equal exactly.
TEST(JsonEquality, NumberIdsAreFoundAsJsonEqualFindsThem) {
  // Near misses on purpose: 1, 1.0 and "1" are three different ids, as are 1e2 and 100. Only 0.0
  // and -0.0 are equal to each other.
  const char* ids[] = {"1", "-1", "18446744073709551615", "1.0", "1e2", "100", "0.0", "-0.0", "0.1", "\"1\""};
  JsonIdSet set;
  JsonIdIndex index;
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    set.insert(Json::parse(ids[i]));
    index.add(Json::parse(ids[i]), i);
  }
  for (const char* a : ids) {
    const Json one = Json::parse(a);
    // The first id given to the index that equals this one.
    std::optional<std::size_t> first;
    // A plain scan with json_equal gives the expected answer, so the hashed lookup is measured
    // against the rule itself. For -0.0, at position 7, the scan stops at 6.
    for (std::size_t j = 0; j < std::size(ids) && !first; ++j) {
      if (json_equal(one, Json::parse(ids[j]))) first = j;
    }
    EXPECT_EQ(index.find(one), first) << a;
    EXPECT_TRUE(set.contains(one)) << a;
  }
  // Integer 100 matches the entry "100" and not 1e2, which is a float.
  EXPECT_TRUE(set.contains(Json(static_cast<std::int64_t>(100))));
  EXPECT_TRUE(set.contains(Json(100.0)));  // equals 1e2
  EXPECT_FALSE(set.contains(Json(2)));
  EXPECT_FALSE(set.contains(Json(1.5)));
  EXPECT_EQ(index.find(Json(-0.0)), 6U);  // -0.0 equals 0.0, which came first
  EXPECT_EQ(index.find(Json(1u)), 0U);
  // NaN equals nothing, itself included, so a lookup has to come back empty.
  EXPECT_FALSE(index.find(Json(std::nan(""))));
}

}  // namespace
}  // namespace tambolin
