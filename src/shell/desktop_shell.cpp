#include "shell/desktop_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>
#include <vector>

#include "app/window_page.h"
#include "core/uuid.h"
#include "platform/private_folders.h"
#include "shell/asset_scheme.h"
#include "shell/bridge_script.h"
#include "shell/command_channel.h"
#include "shell/scheme_responder.h"
#include "shell/view_events.h"
#include "shell/view_guards.h"
#include "shell/window_look.h"

namespace tambolin::gtk {
namespace {

struct SchemeEntry {
  std::string scheme;
  AudioSchemeHandler handler;
};

}  // namespace

struct ShellState {
  ShellOptions options;
  std::vector<std::unique_ptr<SchemeEntry>> schemes;
  CommandHandler commands;
  std::shared_ptr<ViewEvents> events = std::make_shared<ViewEvents>();

  // Set while run() runs; main thread only.
  AppContext context;
  std::string secret;  // known only to the bridge script of the top frame
  std::shared_ptr<PageViews> page_views = std::make_shared<PageViews>();
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

namespace {

using State = ShellState;

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const State*>(data);
  if (webkit_uri_scheme_request_get_web_view(request) != state->view) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not our view");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  answer_asset_request(request, *state->context.assets, state->context.content_security_policy);
}

struct AudioSchemeData {
  const State* state;
  const SchemeEntry* entry;
};

void on_audio_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* audio = static_cast<const AudioSchemeData*>(data);
  const State& state = *audio->state;
  const bool from_main = state.view != nullptr && webkit_uri_scheme_request_get_web_view(request) == state.view &&
                         state.context.window.label == "main";
  auto responder = make_scheme_responder(request);
  try {
    audio->entry->handler(audio_request_from(request, from_main), std::move(responder));
  } catch (...) {
    // The responder, released unanswered, answers 404.
  }
}

void on_close(WebKitWebView*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->window != nullptr) gtk_widget_destroy(state->window);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* state = static_cast<State*>(data);
  state->events->detach();
  state->window = nullptr;
  state->view = nullptr;
  gtk_main_quit();
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* state = static_cast<State*>(data);
  return handle_bridge_message(state->view, state->context.window.page, state->secret, state->commands,
                               state->page_views, message, reply);
}

WebKitWebsiteDataManager* new_data_manager(const ShellOptions& options) {
  if (!options.data_folder) return webkit_website_data_manager_new_ephemeral();
  const std::filesystem::path base = *options.data_folder / "webview";
  // Made here with mode 0700 (and the data folder too, when missing): WebKit would make them
  // readable by everyone. Without a folder that only this user can change, the profile can
  // only live in memory.
  if (!prepare_private_folder(*options.data_folder, "") || !prepare_private_folder(base, "")) {
    return webkit_website_data_manager_new_ephemeral();
  }
  const std::string data = base.string();
  const std::string cache = (base / "cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                         cache.c_str(), nullptr);
}

// The web process gives memory back once its own anonymous memory passes 200 MiB, checked every
// 2 s: it then drops the engine's caches that are rebuilt on demand and returns the allocator's
// free memory to the system (WebKit's non-critical release). Drawing a big list (the track
// picker over a library of 20,000 tracks) takes the web process past 800 MiB; without this the
// memory freed after it stayed in the process (the default threshold is 1 GiB, checked every
// 30 s), and the page at rest grew by a third and more over a few such rounds. A library of
// 20,000 tracks at rest holds about 150 MiB, so a page at rest is left alone. The limit and the
// strict threshold keep WebKit's defaults (3 GiB, half of it for the critical release, which
// also throws compiled code away), and nothing is ever killed.
WebKitMemoryPressureSettings* new_memory_pressure_settings() {
  constexpr guint kLimitMib = 3072;
  constexpr double kReleaseAboveMib = 200;
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kLimitMib);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kReleaseAboveMib / kLimitMib);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, 2.0);
  return settings;
}

}  // namespace

DesktopShell::DesktopShell(ShellOptions options) : state_(std::make_unique<ShellState>()) {
  state_->options = std::move(options);
  // The page is painted on the processor. WebKit's GPU painting threads were seen to crash the
  // web process inside Mesa's software rasterizer (swrast, Mesa 22.3, WebKitGTK 2.50), which is
  // what a machine without a graphics driver renders with; the page is light enough for the
  // processor everywhere. Set here, before any other thread runs and before the web process
  // starts (it inherits the environment); a value the user set is kept.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

DesktopShell::~DesktopShell() = default;

void DesktopShell::register_uri_scheme(const std::string& scheme, AudioSchemeHandler handler) {
  for (auto& entry : state_->schemes) {
    if (entry->scheme == scheme) {
      entry->handler = std::move(handler);  // one handler per scheme name
      return;
    }
  }
  state_->schemes.push_back(std::make_unique<SchemeEntry>(SchemeEntry{scheme, std::move(handler)}));
}

void DesktopShell::set_command_handler(CommandHandler handler) { state_->commands = std::move(handler); }

std::shared_ptr<EventSink> DesktopShell::events() const { return state_->events; }

Status DesktopShell::run(AppContext context) {
  ShellState& state = *state_;
  if (context.assets == nullptr) return fail("the application context has no web assets");
  if (!open_display_as(context.identifier)) return fail("cannot open the display");
  // Before the web context: WebKit starts its threads with it, and its processes with the view
  // and the page load.
  if (state.options.before_webkit_starts) state.options.before_webkit_starts();
  state.context = std::move(context);
  state.secret = new_uuid_v4();
  const bool developer_tools = state.options.developer_tools;
  const bool automation = state.options.automation != nullptr;

  WebKitWebsiteDataManager* data_manager = new_data_manager(state.options);
  WebKitMemoryPressureSettings* pressure = new_memory_pressure_settings();
  auto* web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_web_context_register_uri_scheme(web_context, kAppScheme, on_app_request, &state, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  std::vector<std::unique_ptr<AudioSchemeData>> scheme_data;
  for (const auto& entry : state.schemes) {
    scheme_data.push_back(std::make_unique<AudioSchemeData>(AudioSchemeData{&state, entry.get()}));
    webkit_web_context_register_uri_scheme(web_context, entry->scheme.c_str(), on_audio_request,
                                           scheme_data.back().get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, entry->scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, entry->scheme.c_str());
  }
  if (automation) state.options.automation(web_context, &state.view);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script_text = bridge_script(state.secret, kCommandDropped);
  WebKitUserScript* script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string message_signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  g_signal_connect(content, message_signal.c_str(), G_CALLBACK(on_bridge_message), &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", developer_tools, "enable-write-console-messages-to-stdout", developer_tools,
      "media-playback-requires-user-gesture", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "settings", settings, "website-policies", policies,
                                            "is-controlled-by-automation", automation, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  g_object_unref(data_manager);
  state.view = view;

  guard_view(view, state.context.window.page, developer_tools);
  g_signal_connect(view, "close", G_CALLBACK(on_close), &state);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state.window = window;
  apply_window_settings(GTK_WINDOW(window), view, state.context.window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &state);
  state.events->attach(view, state.context.window.page);

  // The load starts the web process, which then starts up while this thread decodes the
  // window's icon (PNG images, and GDK's image loader the first time) and shows the window.
  webkit_web_view_load_uri(view, state.context.window.page.address.c_str());
  set_window_icon(GTK_WINDOW(window), *state.context.assets);
  gtk_widget_show_all(window);
  gtk_main();
  return ok();
}

}  // namespace tambolin::gtk
