/*
 * Holds a web view to the app page through handlers on its signals. A handler that returns TRUE
 * has settled the matter, and WebKit's default handling does not run. The policy handler reads the
 * page through a pointer at each navigation, so the page must stay at its address.
 */
#include "shell/view_guards.h"

#include "app/window_page.h"

namespace tambolin::gtk {
namespace {

// Only the page's origin may be shown: every other navigation and every new window is refused
// and nothing is opened elsewhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* page = static_cast<const WindowPage*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (page->holds(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      // The decision is settled in both branches; FALSE would pass it on to the default handler.
      return TRUE;
    }
    // Refused for the page's own origin too, so the address is not looked at.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses: WebKit's own handling
  }
}

// Null tells WebKit that no view was made, so a request that gets as far as this signal still
// opens no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no menu
}

// The page's zoom stays at 100 % whatever asks for another level.
void on_zoom_changed(GObject* view, GParamSpec*, gpointer) {
  // Setting the level raises this signal again, and the check ends the round: 1.5 is set to 1.0,
  // whose notification finds 1.0 and does nothing.
  if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0) {
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
  }
}

}  // namespace

void guard_view(WebKitWebView* view, const WindowPage& page, bool developer_tools) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<WindowPage*>(&page));
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
  // With developer tools WebKit's own menu stays, as it holds the entry that opens the inspector.
  if (!developer_tools) g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace tambolin::gtk
