/*
 * Registers one PUT handler that turns the query into calls on the media routes: a pace for all
 * items, or content or a failure for one. It matches the query as plain text without decoding it,
 * so the order of parameters matters. Success answers 204, and a rejected query answers 400 with
 * the name of the expected key.
 */
#include "support/standalone/media_control_route.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tambolin::testing {
namespace {

constexpr std::string_view kItemKey = "item_id=";
constexpr std::string_view kFailNotFound = "&fail=404";
constexpr std::string_view kPaceKey = "pace=";

std::optional<std::size_t> count_of(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is not a digit, so the end check refuses "12x"; "-1"
  // and numbers too large for size_t are refused as errors.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void install_media_control_route(FakeService& service, FakeMediaRoutes media) {
  // The media routes' state is shared by every copy, so this copy acts on the served route.
  service.route("PUT", kMediaControlPath, [media](const HttpRequest& request) mutable {
    std::string_view query = request.query;
    if (query.starts_with(kPaceKey)) {
      const auto pace = count_of(query.substr(kPaceKey.size()));
      if (!pace) return ScriptedReply::text(400, "text/plain", "pace");
      media.set_pace(*pace);
      return ScriptedReply::empty(204);
    }
    if (!query.starts_with(kItemKey)) return ScriptedReply::text(400, "text/plain", "item_id");
    query.remove_prefix(kItemKey.size());
    const bool fail = query.ends_with(kFailNotFound);
    if (fail) query.remove_suffix(kFailNotFound.size());
    // An ampersand still present means something other than the one accepted suffix:
    // "item_id=7&fail=500" leaves "7&fail=500" and gets 400.
    if (query.empty() || query.find('&') != std::string_view::npos) {
      return ScriptedReply::text(400, "text/plain", "item_id");
    }
    const std::string item_id(query);
    if (fail) {
      media.fail_item(item_id, FakeMediaRoutes::Failure::not_found);
    } else {
      // Clearing first lets an item that was set to fail be served again with its new content. An
      // empty body is stored like any other.
      media.clear_failure(item_id);
      media.set_item_content(item_id, request.body);
    }
    return ScriptedReply::empty(204);
  });
}

}  // namespace tambolin::testing
