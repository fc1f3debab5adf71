#pragma once
#include <string>
#include <string_view>

namespace tambolin::gtk {

// The name of the script message channel between the page and the shell.
inline constexpr const char* kBridgeChannel = "tambolin";

// The script injected at document start into the top frame: it defines the frozen global
// `window.__TAMBOLIN__` with `invoke(command, args)` and `listen(event, handler)`, and the
// hidden entry through which the shell delivers events. Every message it sends carries the
// per-run secret, so a frame without this script cannot call commands, and the page's own
// name. It builds the library views of the replies again from their changes (app/page_views.h);
// a reply with changes it cannot apply rejects the call with `lost_text`.
std::string bridge_script(std::string_view secret, std::string_view lost_text);

// The script that delivers one event (name and payload already JSON texts) to the page.
std::string event_delivery_script(std::string_view event_json, std::string_view payload_json);

}  // namespace tambolin::gtk
