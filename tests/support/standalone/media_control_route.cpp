#include "support/standalone/media_control_route.h"

#include <string>
#include <string_view>

namespace tambolin::testing {
namespace {

constexpr std::string_view kItemKey = "item_id=";
constexpr std::string_view kFailNotFound = "&fail=404";

}  // namespace

void install_media_control_route(FakeService& service, FakeMediaRoutes media) {
  // The media routes' state is shared by every copy, so this copy acts on the served route.
  service.route("PUT", kMediaControlPath, [media](const HttpRequest& request) mutable {
    std::string_view query = request.query;
    if (!query.starts_with(kItemKey)) return ScriptedReply::text(400, "text/plain", "item_id");
    query.remove_prefix(kItemKey.size());
    const bool fail = query.ends_with(kFailNotFound);
    if (fail) query.remove_suffix(kFailNotFound.size());
    if (query.empty() || query.find('&') != std::string_view::npos) {
      return ScriptedReply::text(400, "text/plain", "item_id");
    }
    const std::string item_id(query);
    if (fail) {
      media.fail_item(item_id, FakeMediaRoutes::Failure::not_found);
    } else {
      media.clear_failure(item_id);
      media.set_item_content(item_id, request.body);
    }
    return ScriptedReply::empty(204);
  });
}

}  // namespace tambolin::testing
