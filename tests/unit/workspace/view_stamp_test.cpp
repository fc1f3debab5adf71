// The numbers a view's stamp gives its parts against an earlier view: kept for the parts that
// write alike, new for the others, whatever the order and however many parts share a name or
// an id.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "workspace/view_stamp.h"

namespace tambolin {
namespace {

std::uint64_t number_of(const ViewStamp& stamp, const std::string& name) {
  const auto number = stamp.member(name);
  EXPECT_TRUE(number) << name;
  return number.value_or(0);
}

Json shared_id_playlist(const std::string& name) {
  return Json{{"id", "PL-1"}, {"name", name}, {"tracks", Json::array()}};
}

// MemberNumbers keeps a reference to the stamp's members: it is made from a stamp that outlives
// it, never from a temporary one.
static_assert(std::is_constructible_v<MemberNumbers, const ViewStamp&>);
static_assert(std::is_constructible_v<MemberNumbers, ViewStamp&>);
static_assert(!std::is_constructible_v<MemberNumbers, ViewStamp>);
static_assert(!std::is_constructible_v<MemberNumbers, ViewStamp&&>);
static_assert(!std::is_constructible_v<MemberNumbers, const ViewStamp&&>);

// A member keeps its number wherever it moves in the view; a changed member gets a new one and
// an added member one of its own. MemberNumbers finds a member at its place, elsewhere and past
// the end. Behaviour only: whether looking up each member of a view stays linear however many
// members it has, in the same order or not, is for bench/view_compare_bench to show (its wide
// views, which also run once among the tests).
TEST(ViewStamp, MembersKeepTheirNumbersWhenTheirOrderChanges) {
  Json earlier = Json::object();
  for (int i = 0; i < 2000; ++i) earlier["m" + std::to_string(i)] = i;
  const ViewStamp earlier_stamp = fresh_stamp(earlier);

  Json now = Json::object();
  for (int i = 1999; i >= 0; --i) now["m" + std::to_string(i)] = i;
  now["m7"] = "changed";
  now["added"] = true;
  const ViewStamp stamp = stamp_against(now, earlier, earlier_stamp);

  ASSERT_TRUE(stamp_lines_up(stamp, now));
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "m" + std::to_string(i);
    if (i == 7) {
      EXPECT_NE(number_of(stamp, name), number_of(earlier_stamp, name));
    } else {
      EXPECT_EQ(number_of(stamp, name), number_of(earlier_stamp, name)) << name;
    }
  }
  EXPECT_FALSE(earlier_stamp.member("added"));
  EXPECT_NE(stamp.revision, earlier_stamp.revision);

  MemberNumbers numbers(earlier_stamp);
  EXPECT_EQ(numbers.find("m5", 5), earlier_stamp.member("m5"));      // at its place
  EXPECT_EQ(numbers.find("m5", 1000), earlier_stamp.member("m5"));   // elsewhere
  EXPECT_EQ(numbers.find("m5", 99999), earlier_stamp.member("m5"));  // past the end
  EXPECT_FALSE(numbers.find("absent", 0));
}

TEST(ViewStamp, PlaylistsSharingAnIdEachTakeTheFirstEqualEarlierOneOnce) {
  Json earlier = Json::object();
  earlier["playlists"] = Json::array();
  // Many of one id, two pairs of them equal.
  for (int i = 0; i < 50; ++i) earlier["playlists"].push_back(shared_id_playlist("L" + std::to_string(i)));
  earlier["playlists"][10] = shared_id_playlist("twin");
  earlier["playlists"][20] = shared_id_playlist("twin");
  const ViewStamp earlier_stamp = fresh_stamp(earlier);
  const auto& was = *earlier_stamp.playlists;

  Json now = Json::object();
  now["playlists"] = Json::array({
      shared_id_playlist("twin"),  // the first twin
      shared_id_playlist("L3"),
      shared_id_playlist("twin"),  // the second
      shared_id_playlist("twin"),  // none left
      shared_id_playlist("changed"),
      shared_id_playlist("L3"),    // served already
      Json{{"id", "PL-2"}, {"name", "L4"}, {"tracks", Json::array()}},
      shared_id_playlist("L49"),
  });
  const ViewStamp stamp = stamp_against(now, earlier, earlier_stamp);
  ASSERT_TRUE(stamp.playlists);
  const auto& numbers = *stamp.playlists;
  ASSERT_EQ(numbers.size(), 8u);
  EXPECT_EQ(numbers[0], was[10]);
  EXPECT_EQ(numbers[1], was[3]);
  EXPECT_EQ(numbers[2], was[20]);
  EXPECT_EQ(numbers[7], was[49]);
  for (std::size_t i : {3u, 4u, 5u, 6u}) {
    for (std::uint64_t old : was) EXPECT_NE(numbers[i], old) << i;
  }
  EXPECT_NE(number_of(stamp, "playlists"), number_of(earlier_stamp, "playlists"));

  // The same playlists again keep every number, and so does the member.
  const ViewStamp again = stamp_against(earlier, earlier, earlier_stamp);
  EXPECT_EQ(*again.playlists, was);
  EXPECT_EQ(number_of(again, "playlists"), number_of(earlier_stamp, "playlists"));
}

TEST(ViewStamp, PlaylistsOfOneIdAreMatchedByTheirWrittenText) {
  // One member's value in the earlier playlists, and in the later ones; kept when they write
  // the same text.
  struct Case {
    const char* label;
    Json before;
    Json after;
    bool kept;
  };
  const Case cases[] = {
      {"the same unsigned and signed integer", Json(std::uint64_t{5}), Json(std::int64_t{5}), true},
      {"minus one and the largest unsigned integer", Json(std::int64_t{-1}), Json(UINT64_MAX), false},
      {"an integer and the equal float", Json(1), Json(1.0), false},
      {"zero and negative zero", Json(0.0), Json(-0.0), false},
      {"members in another order", Json{{"a", 1}, {"b", 2}}, Json{{"b", 2}, {"a", 1}}, false},
      {"equal objects", Json{{"a", 1}, {"b", Json::array({true, nullptr})}},
       Json{{"a", 1}, {"b", Json::array({true, nullptr})}}, true},
      {"a different text", Json("x"), Json("y"), false},
  };
  for (const Case& c : cases) {
    Json earlier = Json::object();
    earlier["playlists"] = Json::array();
    for (int i = 0; i < 3; ++i) earlier["playlists"].push_back(shared_id_playlist("L" + std::to_string(i)));
    earlier["playlists"][1]["value"] = c.before;
    const ViewStamp earlier_stamp = fresh_stamp(earlier);
    Json now = earlier;
    now["playlists"][1]["value"] = c.after;
    const ViewStamp stamp = stamp_against(now, earlier, earlier_stamp);
    EXPECT_EQ((*stamp.playlists)[1] == (*earlier_stamp.playlists)[1], c.kept) << c.label;
    EXPECT_EQ((*stamp.playlists)[0], (*earlier_stamp.playlists)[0]) << c.label;
    EXPECT_EQ((*stamp.playlists)[2], (*earlier_stamp.playlists)[2]) << c.label;
  }
}

}  // namespace
}  // namespace tambolin
