#pragma once
#include <string_view>

namespace tambolin::gtk {

// The page's own origin: a custom scheme served from the embedded assets.
inline constexpr const char* kAppScheme = "tambolin";
inline constexpr std::string_view kAppOrigin = "tambolin://localhost";
inline constexpr const char* kStartPage = "tambolin://localhost/index.html";

// True for an address on the app origin (the origin followed by "/" and a path).
inline bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  return text.size() > kAppOrigin.size() && text.substr(0, kAppOrigin.size()) == kAppOrigin &&
         text[kAppOrigin.size()] == '/';
}

}  // namespace tambolin::gtk
