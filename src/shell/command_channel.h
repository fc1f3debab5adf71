#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/command_dispatch.h"
#include "app/page_views.h"
#include "app/window_page.h"
#include "shell/desktop_shell.h"

namespace tambolin::gtk {

// Text of an answer that was never given (its owner was released without answering): the
// dispatcher's own fallback text.
inline constexpr const char* kCommandDropped = kCommandFailed;

// One message of the bridge: checks that it comes from the app page in the given view's top
// frame (the per-run secret, and the view's address on the page's origin; no view: nothing is
// trusted), hands the call to the handler, and answers the page exactly once, on the main
// thread, whenever the call ends. `views` keeps what the page holds of the library view, so
// that a reply carries only what changed.
// Returns TRUE: every message is answered.
gboolean handle_bridge_message(WebKitWebView* view, const WindowPage& page, const std::string& secret,
                               const CommandHandler& handler, const std::shared_ptr<PageViews>& views,
                               JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace tambolin::gtk
