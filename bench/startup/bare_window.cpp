// The floor of the start-up benchmark: a bare WebKitGTK window that shows the program's page and
// nothing else. Same window size, renderer and page settings as the program's shell, and the page
// served from the same kind of custom scheme ("tambolin://localhost/"), but from plain files on
// disk: no backend, no asset table, no profile folder of its own. A stand-in bridge whose calls
// never answer keeps the page on the path it takes in the program up to DOMContentLoaded (the
// splash while the saved session is asked for; without any bridge it would draw the sign-in
// form at once instead).
//
//     bare_window <sources file>
//
// The sources file has one line per page file, "<request path>|<file>" (the build writes it
// beside the embedded asset table). WebKitWebDriver starts this program as it starts the test
// build, so both are driven and timed the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> files_by_path;  // request path -> file
WebKitWebView* the_view = nullptr;

constexpr const char* kStandInBridge =
    "Object.defineProperty(window, '__TAMBOLIN__', { value: Object.freeze({"
    " invoke: () => new Promise(() => {}), listen: () => Promise.resolve(() => {}) }) });";

const char* content_type_of(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".webp", "image/webp"}, {".png", "image/png"}};
  for (const auto& [extension, type] : kTypes) {
    const std::string ext(extension);
    if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) return type;
  }
  return "application/octet-stream";
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const auto found = files_by_path.find(webkit_uri_scheme_request_get_path(request));
  gchar* bytes = nullptr;
  gsize size = 0;
  if (found == files_by_path.end() || !g_file_get_contents(found->second.c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type_of(found->first));
  g_object_unref(stream);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return the_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

bool read_sources(const char* sources_file) {
  std::ifstream in(sources_file);
  std::string line;
  while (std::getline(in, line)) {
    const auto bar = line.find('|');
    if (bar != std::string::npos) files_by_path[line.substr(0, bar)] = line.substr(bar + 1);
  }
  return files_by_path.count("/index.html") == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !read_sources(argv[1])) {
    std::fprintf(stderr, "usage: bare_window <sources file with /index.html>\n");
    return 2;
  }
  // The program's shell paints on the processor; so does the floor.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  gtk_init(nullptr, nullptr);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "tambolin", on_page_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tambolin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tambolin");
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);

  // The test build's page settings (its developer tools are on, as here).
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", TRUE, "enable-write-console-messages-to-stdout", TRUE,
      "media-playback-requires-user-gesture", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(kStandInBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content, "settings", settings, "website-policies", policies,
                                          "is-controlled-by-automation", TRUE, nullptr));
  g_object_unref(content);
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect_swapped(the_view, "close", G_CALLBACK(gtk_widget_destroy), window);

  webkit_web_view_load_uri(the_view, "tambolin://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
