/*
 * Picks an address from the settings and passes it to the app's opener; success is a JSON null,
 * failure a text for the user.
 */
#include "account/outside_links.h"

#include <optional>

namespace tambolin {
namespace {

// Each kind maps to a fixed path, so the caller's text never becomes part of the address.
std::optional<std::string> access_page(const std::string& site_base, const std::string& kind) {
  if (kind == "privacy") return site_base + "/content/politicas-de-privacidad-de-la-app-tambolin.html";
  if (kind == "terms") return site_base + "/terminos";
  return std::nullopt;
}

// False also when the app has no opener, so callers answer both cases with the same text.
bool start_browser(const AppHandle& app, const std::string& url) {
  return app.url_opener && app.url_opener->open(url);
}

}  // namespace

Result<Json> open_access_link(const AppHandle& app, const std::string& kind) {
  const auto url = access_page(app.settings.site_base, kind);
  if (!url) return fail(kInvalidLink);
  if (!start_browser(app, *url)) return fail(kBrowserNotOpened);
  return Json(nullptr);
}

Result<Json> open_support(const AppHandle& app) {
  if (!start_browser(app, app.settings.support_chat + kSupportGreetingQuery)) {
    return fail(kSupportNotOpened);
  }
  return Json(nullptr);
}

}  // namespace tambolin
