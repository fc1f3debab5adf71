#pragma once
// Which parts of a published home view are the same as in an earlier one. Every top-level member
// of a view and every element of its `playlists` carries a number: the number it had in the
// earlier view while its value did not change, a number never given before once it did. Whoever
// holds the stamp of a view it received tells what changed by comparing numbers, without that
// view at hand: the page is sent only the parts whose numbers it does not hold.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tambolin {

struct ViewStamp {
  std::uint64_t revision = 0;  // of this view; never given to another
  // Each top-level member's number, in the view's order.
  std::vector<std::pair<std::string, std::uint64_t>> members;
  // One number per element while `playlists` is an array. The member's own number then changes
  // whenever any element's number, or their count, does.
  std::optional<std::vector<std::uint64_t>> playlists;

  // One search through `members`: for a member or two. Whoever looks up every member of a view
  // uses MemberNumbers, since a view may have any number of members (the service's record
  // decides) and a search for each would make comparing two views quadratic.
  std::optional<std::uint64_t> member(std::string_view name) const;
};

// The numbers of a stamp's members by name, for looking up each member of a view in turn. The
// member at the same place is tried first, as views keep their members' order; only a view
// whose order differs has the names indexed, once. Keeps a reference to the stamp's members
// (and the index views their names), so the stamp must outlive it: one made from a temporary
// stamp would read freed members at its first lookup, and does not compile.
class MemberNumbers {
 public:
  explicit MemberNumbers(const ViewStamp& stamp) : members_(stamp.members) {}
  explicit MemberNumbers(const ViewStamp&& stamp) = delete;

  // The number of the member `name`, looked for first at `place` in the stamp's order.
  std::optional<std::uint64_t> find(std::string_view name, std::size_t place);

 private:
  const std::vector<std::pair<std::string, std::uint64_t>>& members_;
  std::optional<std::unordered_map<std::string_view, std::uint64_t>> by_name_;
};

// Whether two values write the same JSON text. Stricter than operator==, under which 1 equals
// 1.0: a part kept by its number must read exactly as it would if it were sent again.
bool writes_alike(const Json& a, const Json& b);

// Whether the stamp has one number for each member of the view, in the view's order.
bool stamp_lines_up(const ViewStamp& stamp, const Json& view);

// A number never given before, for a part and for a revision alike: one counter for the whole
// process, so the numbers of two accounts' views never meet either.
std::uint64_t new_stamp_number();

// Every part of the view new.
ViewStamp fresh_stamp(const Json& view);

// The stamp of `view` against an earlier view and its stamp: a member equal to the earlier
// member of its name keeps that member's number, a playlist equal to an earlier playlist keeps
// that one's (each earlier playlist serves once; the one of the same `id` is tried first).
// Reads every part of both views.
ViewStamp stamp_against(const Json& view, const Json& earlier, const ViewStamp& earlier_stamp);

// Sets the number of `playlists` from its elements' numbers against the earlier stamp: kept when
// they are the same numbers in the same order, new otherwise. Then sets a new revision.
void settle_stamp(ViewStamp& stamp, const ViewStamp& earlier);

}  // namespace tambolin
