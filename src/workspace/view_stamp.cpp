#include "workspace/view_stamp.h"

#include <atomic>
#include <cmath>
#include <string>
#include <unordered_map>

namespace tambolin {
namespace {

std::atomic<std::uint64_t> last_number{0};

}  // namespace

bool writes_alike(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a == b;  // signed or not, same text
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

// The numbers of the playlists: an earlier playlist equal to one of now gives it its number.
std::vector<std::uint64_t> match_playlists(const Json& now, const Json* earlier,
                                           const std::vector<std::uint64_t>* numbers) {
  std::vector<std::uint64_t> matched(now.size(), 0);
  const bool comparable = earlier != nullptr && earlier->is_array() && numbers != nullptr &&
                          numbers->size() == earlier->size();
  std::vector<bool> used(comparable ? earlier->size() : 0, false);
  std::unordered_map<std::string, std::vector<std::size_t>> by_id;
  if (comparable) {
    for (std::size_t j = 0; j < earlier->size(); ++j) {
      if (const std::string* id = text_id((*earlier)[j])) by_id[*id].push_back(j);
    }
  }
  const auto take = [&](std::size_t i, std::size_t j) {
    if (used[j] || !writes_alike(now[i], (*earlier)[j])) return false;
    used[j] = true;
    matched[i] = (*numbers)[j];
    return true;
  };
  for (std::size_t i = 0; i < now.size(); ++i) {
    bool found = false;
    if (comparable) {
      if (const std::string* id = text_id(now[i])) {
        if (const auto same = by_id.find(*id); same != by_id.end()) {
          for (std::size_t j : same->second) {
            if ((found = take(i, j))) break;
          }
        }
      } else if (i < earlier->size()) {
        found = take(i, i);
      }
    }
    if (!found) matched[i] = new_stamp_number();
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

std::uint64_t new_stamp_number() { return last_number.fetch_add(1, std::memory_order_relaxed) + 1; }

ViewStamp fresh_stamp(const Json& view) { return stamp_against(view, Json(), ViewStamp{}); }

ViewStamp stamp_against(const Json& view, const Json& earlier, const ViewStamp& earlier_stamp) {
  ViewStamp stamp;
  if (view.is_object()) {
    for (const auto& [name, value] : view.items()) {
      if (name == "playlists" && value.is_array()) {
        stamp.playlists = match_playlists(value, member_of(earlier, name),
                                          earlier_stamp.playlists ? &*earlier_stamp.playlists : nullptr);
        stamp.members.emplace_back(name, 0);  // settled below
        continue;
      }
      const Json* before = member_of(earlier, name);
      const auto number = earlier_stamp.member(name);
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
