#include "shell/command_channel.h"

#include <atomic>
#include <memory>
#include <utility>

#include "core/json.h"
#include "platform/bridge_message.h"
#include "shell/main_thread.h"

namespace tambolin::gtk {
namespace {

// Holds the page's reply handle until the one answer; any thread may answer. The handle is
// only touched on the main thread, where the reply's text is written too: what the page holds
// of the library view is the main thread's to know, in the order the replies leave.
// Released unanswered, it answers kCommandDropped.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<PageViews> views,
               std::string page)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        views_(std::move(views)),
        page_(std::move(page)) {}
  ~PendingReply() { answer(fail(kCommandDropped)); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(Result<CommandValue> result) {
    if (answered_.exchange(true)) return;
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    run_on_main_thread([reply, context, views = std::move(views_), page = std::move(page_),
                        result = std::move(result)] {
      const std::string text = views->reply_text(page, result);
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
  std::shared_ptr<PageViews> views_;
  std::string page_;
};

std::string not_found(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace

gboolean handle_bridge_message(WebKitWebView* view, const WindowPage& page, const std::string& secret,
                               const CommandHandler& handler, const std::shared_ptr<PageViews>& views,
                               JSCValue* message, WebKitScriptMessageReply* reply) {
  std::optional<BridgeMessage> read;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    read = read_bridge_message(text);
    g_free(text);
  }
  const std::string name = read ? read->command : std::string();

  // Checked on every message: the view still shows the app page, and the message carries the
  // secret that only the top frame's bridge script knows. Anything else finds no command.
  const bool trusted = read && view != nullptr && page.holds(webkit_web_view_get_uri(view)) &&
                       read->secret == secret;
  if (trusted) views->page_seen(read->page);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), views,
                                                trusted ? read->page : std::string());
  if (!trusted || !handler) {
    pending->answer(fail(not_found(name)));
    return TRUE;
  }

  CommandCall call;
  call.name = name;
  call.args = std::move(read->args);
  call.answer = [pending](Result<CommandValue> result) { pending->answer(std::move(result)); };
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
