/*
 * Picks the start address and origin for a page source, and decides whether an address lies on a
 * given origin.
 */
#include "app/window_page.h"

namespace tambolin {

static_assert(kDevelopmentAddress.ends_with('/'), "the development address is an origin and its root");

bool is_on_origin(std::string_view origin, const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  // Without the slash test, an origin on port 4173 would also match port 41730, whose next
  // character is '0'.
  return text.size() > origin.size() && text.starts_with(origin) && text[origin.size()] == '/';
}

bool WindowPage::holds(const char* uri) const { return is_on_origin(origin, uri); }

WindowPage window_page(PageSource source) {
  switch (source) {
    case PageSource::development_address: {
      const std::string_view address = kDevelopmentAddress;
      // Dropping the last character relies on the trailing slash asserted above.
      return WindowPage{std::string(address), std::string(address.substr(0, address.size() - 1))};
    }
    case PageSource::embedded_assets:
      break;
  }
  return WindowPage{std::string(kEmbeddedStartPage), std::string(kAppOrigin)};
}

}  // namespace tambolin
