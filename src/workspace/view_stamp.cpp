#include "workspace/view_stamp.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

namespace tambolin {
namespace {

std::atomic<std::uint64_t> last_number{0};

}  // namespace

bool writes_alike(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    // Signed or not, one value writes one text. nlohmann's == casts the unsigned to signed,
    // under which -1 would equal 18446744073709551615.
    if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
    const Json& signed_one = a.is_number_unsigned() ? b : a;
    return signed_one.get<std::int64_t>() >= 0 && a == b;
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      auto other = b.items().begin();
      for (const auto& [name, value] : a.items()) {
        if (name != other.key() || !writes_alike(value, other.value())) return false;
        ++other;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!writes_alike(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      return x == y && std::signbit(x) == std::signbit(y);
    }
    default:
      return a == b;
  }
}

bool stamp_lines_up(const ViewStamp& stamp, const Json& view) {
  if (!view.is_object()) return stamp.members.empty();
  if (stamp.members.size() != view.size()) return false;
  auto member = stamp.members.begin();
  bool split_seen = false;
  for (const auto& [name, value] : view.items()) {
    if (member->first != name) return false;
    if (name == "playlists" && value.is_array()) {
      if (!stamp.playlists || stamp.playlists->size() != value.size()) return false;
      split_seen = true;
    }
    ++member;
  }
  return split_seen == stamp.playlists.has_value();
}

namespace {

const Json* member_of(const Json& view, const std::string& name) {
  if (!view.is_object()) return nullptr;
  const auto found = view.find(name);
  return found == view.end() ? nullptr : &*found;
}

const std::string* text_id(const Json& playlist) {
  if (!playlist.is_object()) return nullptr;
  const auto id = playlist.find("id");
  return id != playlist.end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

// A hash of the text a value writes: values that write alike hash alike.
std::uint64_t written_hash(const Json& value) {
  const auto mix = [](std::uint64_t seed, std::uint64_t part) {
    return seed ^ (part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
  // Signed and unsigned integers of one value write alike, and are equal as bits.
  if (value.is_number_integer()) {
    return mix(1, value.is_number_unsigned() ? value.get<std::uint64_t>()
                                             : static_cast<std::uint64_t>(value.get<std::int64_t>()));
  }
  auto seed = static_cast<std::uint64_t>(value.type()) + 2;
  switch (value.type()) {
    case Json::value_t::object:
      for (const auto& [name, member] : value.items()) {
        seed = mix(mix(seed, std::hash<std::string_view>{}(name)), written_hash(member));
      }
      return seed;
    case Json::value_t::array:
      for (const Json& element : value) seed = mix(seed, written_hash(element));
      return seed;
    case Json::value_t::string:
      return mix(seed, std::hash<std::string_view>{}(value.get_ref<const std::string&>()));
    case Json::value_t::number_float:
      // Alike only when equal with the same sign: the same bits (a NaN is never alike).
      return mix(seed, std::bit_cast<std::uint64_t>(value.get<double>()));
    case Json::value_t::boolean:
      return mix(seed, value.get<bool>() ? 1 : 0);
    default:
      return seed;
  }
}

// The earlier playlists of one `id`, in their order. Each serves once; the first one not yet
// used that writes alike is taken. While the id has one playlist it is compared directly; when
// many share it, only those that hash alike are compared, so that matching stays linear however
// many playlists share an id.
class SameId {
 public:
  void add(std::size_t index) { all_.indices.push_back(index); }

  // The earlier playlist that `playlist` takes, if any.
  std::optional<std::size_t> take(const Json& playlist, const Json& earlier, std::vector<bool>& used) {
    if (all_.indices.size() == 1) return all_.take(playlist, earlier, used);
    if (!by_hash_) {
      by_hash_.emplace();
      for (std::size_t j : all_.indices) (*by_hash_)[written_hash(earlier[j])].indices.push_back(j);
    }
    const auto same = by_hash_->find(written_hash(playlist));
    if (same == by_hash_->end()) return std::nullopt;
    return same->second.take(playlist, earlier, used);
  }

 private:
  struct Candidates {
    std::vector<std::size_t> indices;  // in the earlier view's order
    std::size_t front = 0;             // those before it are used

    std::optional<std::size_t> take(const Json& playlist, const Json& earlier, std::vector<bool>& used) {
      while (front < indices.size() && used[indices[front]]) ++front;
      for (std::size_t k = front; k < indices.size(); ++k) {
        const std::size_t j = indices[k];
        if (!used[j] && writes_alike(playlist, earlier[j])) {
          used[j] = true;
          return j;
        }
      }
      return std::nullopt;
    }
  };

  Candidates all_;
  std::optional<std::unordered_map<std::uint64_t, Candidates>> by_hash_;
};

// The numbers of the playlists: an earlier playlist equal to one of now gives it its number.
std::vector<std::uint64_t> match_playlists(const Json& now, const Json* earlier,
                                           const std::vector<std::uint64_t>* numbers) {
  std::vector<std::uint64_t> matched(now.size(), 0);
  const bool comparable = earlier != nullptr && earlier->is_array() && numbers != nullptr &&
                          numbers->size() == earlier->size();
  std::vector<bool> used(comparable ? earlier->size() : 0, false);
  std::unordered_map<std::string_view, SameId> by_id;
  if (comparable) {
    for (std::size_t j = 0; j < earlier->size(); ++j) {
      if (const std::string* id = text_id((*earlier)[j])) by_id[*id].add(j);
    }
  }
  for (std::size_t i = 0; i < now.size(); ++i) {
    std::optional<std::size_t> taken;
    if (comparable) {
      if (const std::string* id = text_id(now[i])) {
        if (const auto same = by_id.find(*id); same != by_id.end()) taken = same->second.take(now[i], *earlier, used);
      } else if (i < earlier->size() && !used[i] && writes_alike(now[i], (*earlier)[i])) {
        used[i] = true;
        taken = i;
      }
    }
    matched[i] = taken ? (*numbers)[*taken] : new_stamp_number();
  }
  return matched;
}

}  // namespace

std::optional<std::uint64_t> ViewStamp::member(std::string_view name) const {
  for (const auto& [member_name, number] : members) {
    if (member_name == name) return number;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> MemberNumbers::find(std::string_view name, std::size_t place) {
  if (place < members_.size() && members_[place].first == name) return members_[place].second;
  if (!by_name_) {
    by_name_.emplace();
    by_name_->reserve(members_.size());
    // The first of a repeated name, as ViewStamp::member finds it.
    for (const auto& [member_name, number] : members_) by_name_->emplace(member_name, number);
  }
  const auto found = by_name_->find(name);
  if (found == by_name_->end()) return std::nullopt;
  return found->second;
}

std::uint64_t new_stamp_number() { return last_number.fetch_add(1, std::memory_order_relaxed) + 1; }

ViewStamp fresh_stamp(const Json& view) { return stamp_against(view, Json(), ViewStamp{}); }

ViewStamp stamp_against(const Json& view, const Json& earlier, const ViewStamp& earlier_stamp) {
  ViewStamp stamp;
  MemberNumbers earlier_numbers(earlier_stamp);
  if (view.is_object()) {
    stamp.members.reserve(view.size());
    for (const auto& [name, value] : view.items()) {
      if (name == "playlists" && value.is_array()) {
        stamp.playlists = match_playlists(value, member_of(earlier, name),
                                          earlier_stamp.playlists ? &*earlier_stamp.playlists : nullptr);
        stamp.members.emplace_back(name, 0);  // settled below
        continue;
      }
      const Json* before = member_of(earlier, name);
      const auto number = earlier_numbers.find(name, stamp.members.size());
      const bool same = before != nullptr && number && writes_alike(value, *before);
      stamp.members.emplace_back(name, same ? *number : new_stamp_number());
    }
  }
  settle_stamp(stamp, earlier_stamp);
  return stamp;
}

void settle_stamp(ViewStamp& stamp, const ViewStamp& earlier) {
  for (auto& [name, number] : stamp.members) {
    if (name != "playlists" || !stamp.playlists) continue;
    const auto before = earlier.member(name);
    const bool same = before && earlier.playlists && *earlier.playlists == *stamp.playlists;
    number = same ? *before : new_stamp_number();
  }
  stamp.revision = new_stamp_number();
}

}  // namespace tambolin
