#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/desktop_shell.h"

namespace tambolin::gtk {

// Text of an answer that was never given (its owner was released without answering).
inline constexpr const char* kCommandDropped = "No pudimos completar la operación.";

// One message of the bridge: checks that it comes from the app page in the given view's top
// frame (the per-run secret and the view's address), hands the call to the handler, and
// answers the page exactly once, on the main thread, whenever the call ends.
// Returns TRUE: every message is answered.
gboolean handle_bridge_message(WebKitWebView* view, const std::string& secret, const CommandHandler& handler,
                               JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace tambolin::gtk
