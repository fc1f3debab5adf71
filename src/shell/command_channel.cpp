#include "shell/command_channel.h"

#include <atomic>
#include <memory>
#include <utility>

#include "core/json.h"
#include "shell/app_origin.h"
#include "shell/main_thread.h"

namespace tambolin::gtk {
namespace {

std::string reply_text(const Result<Json>& result) {
  Json reply = Json::object();
  reply["ok"] = result.has_value();
  if (result) {
    reply["value"] = *result;
  } else {
    reply["error"] = result.error();
  }
  return to_json_text(reply);
}

// Holds the page's reply handle until the one answer; any thread may answer. The handle is
// only touched on the main thread. Released unanswered, it answers kCommandDropped.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() { answer(fail(kCommandDropped)); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Result<Json>& result) {
    if (answered_.exchange(true)) return;
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    run_on_main_thread([reply, context, text = reply_text(result)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      // After the page has gone WebKit drops the answer; the handle is still released.
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::string not_found(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace

gboolean handle_bridge_message(WebKitWebView* view, const std::string& secret, const CommandHandler& handler,
                               JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));

  std::optional<Json> parsed;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    parsed = parse_json(text);
    g_free(text);
  }
  const bool well_formed = parsed && parsed->is_object() && parsed->contains("command") &&
                           (*parsed)["command"].is_string();
  const std::string name = well_formed ? (*parsed)["command"].get<std::string>() : std::string();

  // Checked on every message: the view still shows the app page, and the message carries the
  // secret that only the top frame's bridge script knows. Anything else finds no command.
  const bool trusted = well_formed && view != nullptr && is_app_uri(webkit_web_view_get_uri(view)) &&
                       parsed->contains("secret") && (*parsed)["secret"] == secret;
  if (!trusted || !handler) {
    pending->answer(fail(not_found(name)));
    return TRUE;
  }

  CommandCall call;
  call.name = name;
  call.args = parsed->contains("args") && !(*parsed)["args"].is_null() ? (*parsed)["args"] : Json::object();
  call.answer = [pending](Result<Json> result) { pending->answer(result); };
  bool handled = false;
  try {
    handled = handler(std::move(call));
  } catch (...) {
    pending->answer(fail(kCommandDropped));
    return TRUE;
  }
  if (!handled) pending->answer(fail(not_found(name)));
  return TRUE;
}

}  // namespace tambolin::gtk
