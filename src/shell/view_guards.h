#pragma once
#include <webkit2/webkit2.h>

namespace tambolin::gtk {

// What the view refuses: navigations away from the app origin, new windows and permission
// requests; its zoom stays at 100 %; without developer tools it shows no context menu.
void guard_view(WebKitWebView* view, bool developer_tools);

}  // namespace tambolin::gtk
