#include <gtest/gtest.h>

#include <cmath>
#include <compare>
#include <expected>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "account/http_client.h"
#include "core/indexed_ordered_map.h"
#include "core/json.h"
#include "support/big_json.h"
#include "support/colliding_names.h"

namespace tambolin {
namespace {

using testing::list_filled_to;
using testing::nested_arrays;
using testing::nested_objects;
using testing::object_of_named_members;
using testing::wide_object;
using Kind = JsonReadFailure::Kind;

// A member name that counts every comparison made with it, so that a test tells searches that
// compare a name with each other one from searches that compare it with a few, without timing.
struct CountedName {
  static inline std::size_t comparisons = 0;

  explicit CountedName(std::string name) : text(std::move(name)) {}
  operator std::string_view() const noexcept { return text; }  // NOLINT: read as a name
  friend bool operator==(const CountedName& a, std::string_view b) {
    ++comparisons;
    return a.text == b;
  }
  friend bool operator==(const CountedName& a, const CountedName& b) { return a == std::string_view(b.text); }
  friend std::strong_ordering operator<=>(const CountedName& a, std::string_view b) {
    ++comparisons;
    return std::string_view(a.text) <=> b;
  }
  friend std::strong_ordering operator<=>(const CountedName& a, const CountedName& b) {
    return a <=> std::string_view(b.text);
  }

  std::string text;
};

TEST(JsonLimits, NestingUpToTheLimitIsReadAndDeeperIsRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const auto deep = static_cast<std::size_t>(kMaxJsonDepth);
  const Case cases[] = {
      {"arrays at the limit", nested_arrays(deep), true},
      {"objects at the limit", nested_objects(deep), true},
      {"arrays one past", nested_arrays(deep + 1), false},
      {"objects one past", nested_objects(deep + 1), false},
      {"mixed one past", "{\"x\":" + nested_arrays(deep) + "}", false},
      {"100,000 arrays", nested_arrays(100'000), false},
      {"100,000 objects", nested_objects(100'000), false},
      // A member after the deep one: the object grew while holding the deep value.
      {"deep member then another", "{\"a\":" + nested_arrays(100'000) + ",\"b\":1}", false},
      {"deep element then others", "[" + nested_objects(100'000) + ",1,2,3]", false},
      // Unclosed: refused for its depth before the missing end is reached.
      {"100,000 open arrays", std::string(100'000, '['), false},
  };
  for (const auto& c : cases) {
    const auto value = read_json(c.text);
    EXPECT_EQ(value.has_value(), c.read) << c.name;
    if (!value) {
      EXPECT_EQ(value.error().kind, Kind::too_deep) << c.name;
    }
    EXPECT_EQ(parse_json(c.text).has_value(), c.read) << c.name;
    EXPECT_EQ(parse_json_strict(c.text).has_value(), c.read) << c.name;
  }
}

TEST(JsonLimits, ValuesAtTheLimitCopyWriteAndCompare) {
  const auto text = "{\"a\":" + nested_arrays(static_cast<std::size_t>(kMaxJsonDepth) - 1) + ",\"b\":1}";
  const auto value = parse_json(text);
  ASSERT_TRUE(value);
  const Json copy = *value;
  EXPECT_EQ(copy, *value);
  EXPECT_EQ(to_json_text(copy), text);
}

TEST(JsonLimits, WideObjectsKeepMemberOrderAndFindEveryMember) {
  const std::size_t count = 100'000;
  const auto value = parse_json_strict(wide_object(count));
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), count);
  std::size_t position = 0;
  for (const auto& [name, member] : value->items()) {
    ASSERT_EQ(name, "m" + std::to_string(position));
    ASSERT_EQ(member.get<std::size_t>(), position);
    ++position;
  }
  EXPECT_EQ(value->at("m77777").get<int>(), 77777);
  EXPECT_TRUE(value->contains("m99999"));
  EXPECT_FALSE(value->contains("m100000"));
  EXPECT_EQ(to_json_text(*value), wide_object(count));
}

TEST(JsonLimits, RepeatedMembersAreFoundInSmallAndWideObjects) {
  for (const std::size_t count : {std::size_t{3}, std::size_t{20}, std::size_t{30'000}}) {
    const auto twice = "{" + testing::numbered_members(count) + ",\"m1\":5}";
    const auto strict = read_json(twice, {.refuse_repeated_members = true,
                                          .on_top_level_member = {},
                                          .added_to_object = {},
                                          .bound_memory_by_size = false});
    ASSERT_FALSE(strict) << count;
    EXPECT_EQ(strict.error().kind, Kind::repeated_member);
    // Allowed, a repeated member keeps its first place and takes the last value.
    const auto lenient = parse_json(twice);
    ASSERT_TRUE(lenient) << count;
    EXPECT_EQ(lenient->size(), count);
    EXPECT_EQ(lenient->begin().key(), "m0");
    EXPECT_EQ(std::next(lenient->begin()).key(), "m1");
    EXPECT_EQ((*lenient)["m1"], 5);
  }
}

// Names that share one standard hash pile up in one chain of a hash table: each insert and
// search then compares the name with every name before it, n²/2 in all (100,000 names read
// in minutes). Counted rather than timed: adding and finding every name takes a few searches
// of a tree's depth at most, whatever the names.
TEST(JsonLimits, MemberSearchesStayFewWhenNamesShareOneHash) {
  const std::size_t count = 20'000;
  const struct {
    const char* name;
    std::vector<std::string> names;
  } cases[] = {
      {"one hash", testing::names_sharing_one_standard_hash(count)},
      {"random", testing::names_of_random_ascii(count)},
  };
  const auto per_name = 8 * static_cast<std::size_t>(std::ceil(std::log2(count)));
  for (const auto& c : cases) {
    IndexedOrderedMap<CountedName, std::size_t> members;
    CountedName::comparisons = 0;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(members.emplace(c.names[i], std::size_t{i}).second) << c.name;
    }
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(members.at(c.names[i]), i) << c.name;
    EXPECT_EQ(members.count(std::string_view("absent")), 0U) << c.name;
    EXPECT_LE(CountedName::comparisons, count * per_name) << c.name;
  }
}

// The tree that names sharing one hash end up in keeps every promise of the object: order,
// lookups, repeated names, edits.
TEST(JsonLimits, ObjectsOfNamesSharingOneHashAreReadWhole) {
  const auto names = testing::names_sharing_one_standard_hash(100'000);
  const auto text = testing::object_with_members(names);
  const auto value = parse_json_strict(text);
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), names.size());
  std::size_t position = 0;
  for (const auto& [name, member] : value->items()) {
    ASSERT_EQ(name, names[position]);
    ASSERT_EQ(member.get<std::size_t>(), position);
    ++position;
  }
  EXPECT_EQ(value->at(names[77'777]), 77'777);
  // Written and read again (compared without printing 4 MB on a failure).
  EXPECT_TRUE(parse_json_strict(to_json_text(*value)) == *value);

  // A repeat of one of them is still found, after the names have moved into the tree; read
  // leniently, it takes the repeat's value (0) in its first place.
  const auto repeated = text.substr(0, text.size() - 1) + "," + testing::object_with_members({names[5]}).substr(1);
  const auto strict = read_json(repeated, {.refuse_repeated_members = true,
                                           .on_top_level_member = {},
                                           .added_to_object = {},
                                           .bound_memory_by_size = false});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind, Kind::repeated_member);
  const auto lenient = parse_json(repeated);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->size(), names.size());
  EXPECT_EQ(lenient->at(names[5]), 0);

  Json edited = *value;
  edited.erase(names[3]);
  EXPECT_FALSE(edited.contains(names[3]));
  EXPECT_EQ(edited.at(names[4]), 4);
  EXPECT_EQ(std::next(edited.begin(), 3).key(), names[4]);
  edited[names[3]] = "back";
  EXPECT_EQ(std::prev(edited.end()).key(), names[3]);
}

// A home record as the service sends it: `tracks` tracks, and 200 playlists of 100 of them.
std::string library_text(int tracks) {
  const auto track = [](int n) {
    const auto id = "TR-" + std::to_string(100000 + n);
    return R"({"id":")" + id + R"(","title":"Canción número )" + std::to_string(n) + R"(","artist":"Artista )" +
           std::to_string(n % 300) + R"(","genre":"Salsa","duration_seconds":)" + std::to_string(180 + n % 120) +
           R"(,"cover_url":"https://cdn.example.com/covers/)" + id + R"(.webp","lyrics":"","audio_url":)" +
           R"("https://api.example.com/api/stream-pro-track.php?item_id=)" + id +
           R"(","stream_requires_auth":true,"source":"service","can_add_to_playlist":true,"bpm":)" +
           std::to_string(90 + n % 60) + "}";
  };
  std::string text = R"({"ok":true,"display_name":"Ana","email":"ana@example.com","playlists":[)";
  for (int p = 0; p < 200; ++p) {
    text += (p > 0 ? "," : "") + std::string(R"({"id":"PL-)") + std::to_string(p) + R"(","name":"Lista )" +
            std::to_string(p) + R"(","type":"custom","pads":["","","","","",""],"tracks":[)";
    for (int k = 0; k < 100; ++k) text += (k > 0 ? "," : "") + track((p * 37 + k * 13) % tracks);
    text += "]}";
  }
  text += R"(],"imported_tracks":[],"pad_catalog":[],"library_tracks":[)";
  for (int n = 0; n < tracks; ++n) text += (n > 0 ? "," : "") + track(n);
  return text + "]}";
}

// Bytes bound a reply, not what reading it takes: a value of one or two bytes of text costs
// 80 to 280 bytes on the way through load_home, so 32 MiB of them took up to 4 GB. Reading
// stops at kMaxJsonValuesAndNames, far above what a real library holds.
TEST(JsonLimits, RepliesOfSmallValuesAreRefusedPastTheValueLimit) {
  const std::size_t cap = kMaxReplyBodyBytes;
  std::string small_members = "{";
  for (int i = 0; i < 1000; ++i) small_members += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":0";
  small_members += "}";
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"500-deep nested arrays", list_filled_to(nested_arrays(500), cap)},
      {"empty objects", list_filled_to("{}", cap)},
      {"zeros", list_filled_to("0", cap)},
      {"empty texts", list_filled_to("\"\"", cap)},
      {"objects of small members", list_filled_to(small_members, cap)},
      {"one past the limit", list_filled_to("0", 2 * kMaxJsonValuesAndNames + 1)},
      // Objects of one member, two values each: 4/5 of the limit in values, 6/5 with their names.
      {"names count too", list_filled_to("{\"a\":0}", 8 * (2 * kMaxJsonValuesAndNames / 5))},
  };
  for (const auto& c : refused) {
    const auto value = read_json(c.text);
    ASSERT_FALSE(value) << c.name;
    EXPECT_EQ(value.error().kind, Kind::too_many_values) << c.name;
    EXPECT_EQ(value.error().describe(), "JSON holds more than 2500000 values and member names") << c.name;
  }

  // The list and kMaxJsonValuesAndNames - 1 zeros: exactly at the limit.
  const auto at_limit = list_filled_to("0", 2 * kMaxJsonValuesAndNames - 1);
  const auto read = parse_json(at_limit);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), kMaxJsonValuesAndNames - 1);

  // A real library of 20,000 tracks, read whole.
  const auto library = parse_json_strict(library_text(20'000));
  ASSERT_TRUE(library);
  EXPECT_EQ((*library)["library_tracks"].size(), 20'000U);
  EXPECT_EQ((*library)["playlists"][199]["tracks"].size(), 100U);
}

// `count` copies of `element` in a list.
std::string list_of(const std::string& element, std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i > 0 ? "," : "") + element;
  return text + "]";
}


// The library of library_text grown to the reply cap, within a hundredth of it.
std::string library_at_reply_cap() {
  const auto small = static_cast<double>(library_text(1'000).size());
  const auto per_track = (static_cast<double>(library_text(11'000).size()) - small) / 10'000.0;
  auto tracks = 1'000 + static_cast<int>((static_cast<double>(kMaxReplyBodyBytes) - small) / per_track);
  std::string text = library_text(tracks);
  while (text.size() > kMaxReplyBodyBytes) text = library_text(tracks -= tracks / 100);
  return text;
}

std::expected<Json, JsonReadFailure> read_within_budget(const std::string& text) {
  return read_json(text, {.refuse_repeated_members = false,
                          .on_top_level_member = {},
                          .added_to_object = {},
                          .bound_memory_by_size = true});
}

// A count of values does not bound memory either: a value or member name costs from 16 bytes to
// over 200, so 24 MiB of objects of 16 members of 16-byte names, under the count, took twice what
// a library of that size takes through load_home. A reply is refused once what it builds, as read
// and copied once, passes what its size allows; every library of tracks is read.
TEST(JsonLimits, RepliesBuildNoMoreMemoryThanTheirSizeAllows) {
  constexpr std::size_t kSize = std::size_t{16} << 20;
  // Tracks without addresses and with titles of a few letters: the densest library tried.
  std::string terse;
  for (int n = 0; n < 60'000; ++n) {
    terse += (n > 0 ? "," : "") + std::string(R"({"id":"T)") + std::to_string(n) + R"(","title":"T)" +
             std::to_string(n % 97) + R"(","artist":"A","genre":"Salsa","duration_seconds":)" +
             std::to_string(180 + n % 120) + R"(,"cover_url":"","lyrics":"","audio_url":"",)" +
             R"("stream_requires_auth":true,"source":"service","can_add_to_playlist":true,"bpm":)" +
             std::to_string(90 + n % 60) + "}";
  }
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"the library filling the reply cap", library_at_reply_cap(), true},
      {"a library of tracks without addresses and with short titles", "[" + terse + "]", true},
      {"texts of 16 bytes, each in a buffer of its own", list_filled_to("\"" + std::string(16, 't') + "\"", kSize),
       true},
      {"objects of 15 members of 16-byte names", list_filled_to(object_of_named_members(15, 16, "0"), kSize), true},
      // One member more and each object has an index: just past.
      {"objects of 16 members of 15-byte names", list_filled_to(object_of_named_members(16, 15, "0"), kSize), false},
      {"objects of 16 members of 16-byte names, as many as the value limit allows",
       list_of(object_of_named_members(16, 16, "0"), kMaxJsonValuesAndNames / 33 - 1), false},
      {"empty playlists",
       list_filled_to(R"({"id":"PL-1000000","name":"Lista 1000000","type":"custom","tracks":[],"pads":["","","","","",""]})",
                      kSize),
       false},
      {"objects of one member", list_filled_to(R"({"a":0})", kSize / 8), false},
      {"500-deep nested arrays", list_filled_to(nested_arrays(500), kSize / 8), false},
  };
  for (const auto& c : cases) {
    const auto value = read_within_budget(c.text);
    EXPECT_EQ(value.has_value(), c.read) << c.name;
    if (!value) {
      EXPECT_EQ(value.error().kind, Kind::too_costly) << c.name;
      EXPECT_EQ(value.error().describe(), "JSON would take more memory than its size allows") << c.name;
    }
  }
  // The shape that took twice a library's memory is within the value limit, and read without the
  // budget, as the program's own records are.
  EXPECT_TRUE(read_json(cases[5].text));
  EXPECT_EQ(parse_json_reply(cases[5].text), std::nullopt);
  EXPECT_TRUE(parse_json_reply(R"({"ok":true,"notices":[]})"));
}

// What the caller will add counts toward the budget with what was read.
TEST(JsonLimits, WhatTheCallerWillAddCountsTowardTheBudget) {
  // Bare imported tracks, which the availability pass grows by four members each.
  const std::string text = list_filled_to(R"({"source":"windows_local"})", std::size_t{2} << 20);
  const auto reading = [&](std::size_t added) {
    return read_json(text, {.refuse_repeated_members = false,
                            .on_top_level_member = {},
                            .added_to_object = [added](const Json&) { return added; },
                            .bound_memory_by_size = true});
  };
  EXPECT_TRUE(reading(0));
  const auto refused = reading(8);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::too_costly);
}

// A caller that will add members to the objects it reads has them counted with those read, and
// sees each object whole as it ends.
TEST(JsonLimits, WhatTheCallerWillAddCountsTowardTheLimit) {
  // The list and 100,000 empty objects: 100,001 values read.
  const std::string text = list_filled_to("{}", 300'001);
  const auto reading = [&](std::size_t per_object) {
    return read_json(text, {.refuse_repeated_members = false,
                            .on_top_level_member = {},
                            .added_to_object = [per_object](const Json&) { return per_object; },
                            .bound_memory_by_size = false});
  };
  ASSERT_TRUE(read_json(text));
  ASSERT_EQ(read_json(text)->size(), 100'000u);
  EXPECT_TRUE(reading(23));  // 2,400,001 counted
  const auto refused = reading(24);  // 2,500,001
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::too_many_values);
  EXPECT_FALSE(reading(SIZE_MAX));  // no count wraps around

  std::vector<std::string> seen;
  const auto read = read_json(R"({"a":[{"x":1},{}],"b":{"y":{"z":2}}})",
                              {.refuse_repeated_members = false,
                               .on_top_level_member = {},
                               .added_to_object =
                                   [&](const Json& object) {
                                     seen.push_back(to_json_text(object));
                                     return std::size_t{0};
                                   },
                               .bound_memory_by_size = false});
  ASSERT_TRUE(read);
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"x":1})", "{}", R"({"z":2})", R"({"y":{"z":2}})",
                                            R"({"a":[{"x":1},{}],"b":{"y":{"z":2}}})"}));
}

TEST(JsonLimits, TopLevelMembersAreToldInOrderWithRepeats) {
  std::string seen;
  const auto value = read_json(R"({"a":{"x":1},"b":[{"y":2}],"a":3})",
                               {.refuse_repeated_members = false,
                                .on_top_level_member = [&](const std::string& name) { seen += name; },
                                .added_to_object = {},
                                .bound_memory_by_size = false});
  ASSERT_TRUE(value);
  EXPECT_EQ(seen, "aba");
}

TEST(JsonLimits, FailuresSayWhereAndNeverQuoteTheText) {
  const auto broken = read_json(R"({"secret":"hunter2",})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Kind::malformed);
  EXPECT_EQ(broken.error().describe(), "JSON parse error at byte 21");
  const auto huge = read_json("[1e999]");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, Kind::number_out_of_range);
}

// Edits of wide objects go through the index too: it must follow every change.
TEST(JsonLimits, WideObjectsStayConsistentAcrossEdits) {
  Json object = Json::object();
  for (int i = 0; i < 40; ++i) object["k" + std::to_string(i)] = i;
  object.erase("k3");
  object.erase(object.find("k10"));
  EXPECT_FALSE(object.contains("k3"));
  EXPECT_EQ(object.at("k39"), 39);
  EXPECT_EQ(object.size(), 38U);
  Json copy = object;
  copy["k3"] = "back";
  EXPECT_EQ(copy.at("k3"), "back");
  EXPECT_EQ(std::prev(copy.end()).key(), "k3");
  EXPECT_FALSE(object.contains("k3"));
  object.clear();
  EXPECT_FALSE(object.contains("k39"));
  object["k39"] = 1;
  EXPECT_EQ(object.size(), 1U);
}

}  // namespace
}  // namespace tambolin
