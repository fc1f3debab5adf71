#pragma once
// The page the window shows: the address it loads at start and the one origin whose pages
// count as the program's own. Only such a page is shown, may use the command bridge and
// receives the backend's events; the audio scheme answers the window's view whatever it shows.
#include <string>
#include <string_view>

namespace tambolin {

// The program's own scheme, on which the shell serves the embedded assets.
inline constexpr const char* kAppScheme = "tambolin";
inline constexpr std::string_view kAppOrigin = "tambolin://localhost";
inline constexpr std::string_view kEmbeddedStartPage = "tambolin://localhost/index.html";
// Where a development build finds the page: the web folder served by a local server, so that
// an edited page shows without building the program again.
inline constexpr std::string_view kDevelopmentAddress = "http://127.0.0.1:4173/";

enum class PageSource {
  embedded_assets,      // release and test builds
  development_address,  // only the program of a build configured with TAMBOLIN_DEV_PAGE
};

struct WindowPage {
  std::string address;  // loaded when the window opens
  std::string origin;   // scheme, host and port, without the "/" that follows

  // True for an address on this origin: the origin followed by "/" and anything. A null
  // address (a view that shows nothing yet) is not.
  bool holds(const char* uri) const;
};

WindowPage window_page(PageSource source);

// True for an address on `origin` (the origin followed by "/" and anything); false for null.
// Nothing else counts, not even the same host under another port, scheme or spelling: WebKit
// hands over addresses in their normal form.
bool is_on_origin(std::string_view origin, const char* uri);

}  // namespace tambolin
