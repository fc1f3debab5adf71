#include "app/page_views.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tambolin {
namespace {

void append_json(std::string& out, const Json& value, int levels = 1);

void append_name(std::string& out, const std::string& name) { out += to_json_text(Json(name)); }

// Writes the value's compact text onto the end of `out`, as to_json_text writes it. A whole view
// is megabytes: the object or array itself is written here, and each of its members or elements
// through nlohmann's dump, so that no text of the whole view is made beside `out`, only that of
// one member at a time. One level down (each playlist and track dumped apart) took 6-25% longer
// at 20,000 tracks, in the setting up of one writer per track.
void append_json(std::string& out, const Json& value, int levels) {
  if (levels > 0 && value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [name, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      append_name(out, name);
      out += ':';
      append_json(out, member, levels - 1);
    }
    out += '}';
  } else if (levels > 0 && value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      append_json(out, value[i], levels - 1);
    }
    out += ']';
  } else {
    out += to_json_text(value);
  }
}

// The elements of `playlists` against the page's: the index of each the page holds, the others
// written.
void append_playlists(std::string& out, const Json& playlists, const std::vector<std::uint64_t>& numbers,
                      const std::vector<std::uint64_t>& held) {
  std::unordered_map<std::uint64_t, std::size_t> held_at;
  for (std::size_t i = 0; i < held.size(); ++i) held_at.emplace(held[i], i);
  out += '[';
  for (std::size_t i = 0; i < playlists.size(); ++i) {
    if (i > 0) out += ',';
    if (const auto found = held_at.find(numbers[i]); found != held_at.end()) {
      out += std::to_string(found->second);
    } else {
      out += '[';
      append_json(out, playlists[i]);
      out += ']';
    }
  }
  out += ']';
}

// The changes of the view against the stamp of the view the page holds.
void append_changes(std::string& out, const Json& view, const ViewStamp& stamp, const ViewStamp& held) {
  out += '[';
  MemberNumbers held_numbers(held);
  std::size_t i = 0;
  for (const auto& [name, value] : view.items()) {
    if (i > 0) out += ',';
    const std::uint64_t number = stamp.members[i].second;
    const std::optional<std::uint64_t> held_number = held_numbers.find(name, i);
    ++i;
    out += '[';
    append_name(out, name);
    if (held_number == number) {
      // As the page holds it.
    } else if (name == "playlists" && stamp.playlists && held.playlists) {
      out += ",0,";
      append_playlists(out, value, *stamp.playlists, *held.playlists);
    } else {
      out += ',';
      append_json(out, value);
    }
    out += ']';
  }
  out += ']';
}

}  // namespace

void PageViews::page_seen(std::string_view page) {
  if (page == page_) return;
  page_ = std::string(page);
  held_.reset();
}

std::string PageViews::reply_text(std::string_view page, const Result<CommandValue>& result) {
  std::string out;
  if (!result) {
    out = R"({"ok":false,"error":)";
    append_json(out, Json(result.error()));
    out += '}';
    return out;
  }
  const CommandValue& value = *result;
  const auto& kept = value.kept_view();
  out = R"({"ok":true,"value":)";
  if (!kept || !kept->view || !kept->stamp || !kept->view->is_object()) {
    append_json(out, value.whole());
    out += '}';
    return out;
  }
  const Json& view = *kept->view;
  const ViewStamp& stamp = *kept->stamp;
  const bool to_newest = page == page_;
  const bool lines_up = stamp_lines_up(stamp, view);
  const ViewStamp* base = to_newest && lines_up && held_ ? held_.get() : nullptr;
  const auto append_view = [&] {
    if (base != nullptr) {
      append_changes(out, view, stamp, *base);
    } else {
      append_json(out, view);
    }
  };
  const auto& member = value.view_member();
  if (!member) {
    append_view();
  } else {
    // The answer object, the view written in its member's place.
    out += '{';
    bool first = true;
    for (const auto& [name, part] : value.json().items()) {
      if (!first) out += ',';
      first = false;
      append_name(out, name);
      out += ':';
      if (name == *member) {
        append_view();
      } else {
        append_json(out, part);
      }
    }
    out += '}';
  }
  out += R"(,"view":{"rev":)";
  out += std::to_string(stamp.revision);
  if (base != nullptr) {
    out += R"(,"base":)";
    out += std::to_string(base->revision);
  }
  out += R"(,"at":)";
  if (member) {
    append_name(out, *member);
  } else {
    out += "null";
  }
  out += "}}";
  if (to_newest) held_ = lines_up ? kept->stamp : nullptr;
  return out;
}

}  // namespace tambolin
