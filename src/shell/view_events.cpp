/*
 * Builds each event's script on the calling thread and runs it later against the view in the
 * shared slot.
 */
#include "shell/view_events.h"

#include <utility>

#include "shell/bridge_script.h"
#include "shell/main_thread.h"

namespace tambolin::gtk {

ViewEvents::ViewEvents() : slot_(std::make_shared<Slot>()) {}

void ViewEvents::emit(const std::string& event, const Json& payload) {
  std::string script = event_delivery_script(to_json_text(Json(event)), to_json_text(payload));
  run_on_main_thread([slot = slot_, script = std::move(script)] {
    WebKitWebView* view = slot->view;
    // Checked when the work runs, since the view may have gone or navigated after `emit`; the
    // captured slot outlives this object if need be.
    if (view == nullptr || !slot->page.holds(webkit_web_view_get_uri(view))) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void ViewEvents::attach(WebKitWebView* view, WindowPage page) {
  slot_->view = view;
  slot_->page = std::move(page);
}

void ViewEvents::detach() { slot_->view = nullptr; }

}  // namespace tambolin::gtk
