#pragma once
#include <webkit2/webkit2.h>

#include "app/window_page.h"

namespace tambolin::gtk {

// What the view refuses: navigations away from the page's origin, new windows and permission
// requests; its zoom stays at 100 %; without developer tools it shows no context menu. `page`
// outlives the view.
void guard_view(WebKitWebView* view, const WindowPage& page, bool developer_tools);

}  // namespace tambolin::gtk
