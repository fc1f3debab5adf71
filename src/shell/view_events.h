#pragma once
#include <webkit2/webkit2.h>

#include <memory>

#include "app/window_page.h"
#include "platform/event_sink.h"

namespace tambolin::gtk {

// Events to the page shown in one web view. emit() may be called from any thread; delivery
// happens on the main thread, only while the view exists and shows the app page (`page`).
class ViewEvents final : public EventSink {
 public:
  ViewEvents();
  void emit(const std::string& event, const Json& payload) override;

  // Main thread only.
  void attach(WebKitWebView* view, WindowPage page);
  void detach();

 private:
  struct Slot {
    WebKitWebView* view = nullptr;  // main thread only
    WindowPage page;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace tambolin::gtk
