#pragma once
#include <webkit2/webkit2.h>

namespace tambolin::gtk {

// Test builds only: allows automation on the web context and hands the shell's one view to
// the WebDriver session that asks for a browsing context.
void allow_webdriver_automation(WebKitWebContext* context, WebKitWebView* const* view);

}  // namespace tambolin::gtk
