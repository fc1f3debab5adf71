/*
 * Lets a WebDriver session drive the view the shell already has: the context's signal announces
 * the session, and the handler for it connects the one that supplies the view.
 */
#include "shell/test_build/webdriver_automation.h"

namespace tambolin::gtk {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // `data` is the address of the shell's view slot, read when a session asks, so the view may be
  // created after automation was allowed.
  return *static_cast<WebKitWebView* const*>(data);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tambolin-test");
  webkit_application_info_set_version(info, 0, 17, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void allow_webdriver_automation(WebKitWebContext* context, WebKitWebView* const* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The shell's view slot lives as long as the context: the shell owns both.
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                   const_cast<WebKitWebView**>(view));
}

}  // namespace tambolin::gtk
