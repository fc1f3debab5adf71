#pragma once
// The desktop shell: one GTK window labelled "main" holding one WebKit web view that shows
// the embedded page, with the command bridge, the event channel and the custom URI schemes.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/command_call.h"
#include "core/result.h"
#include "platform/audio_scheme.h"
#include "platform/event_sink.h"

namespace tambolin::gtk {

// Lets a WebDriver session drive the window: given the web context before the view exists and
// the place where the view will be. Only the test build has one (src/shell/test_build/);
// the release program contains no automation code at all.
using AutomationSetup = void (*)(WebKitWebContext* context, WebKitWebView* const* view);

struct ShellOptions {
  // The application data folder; the web view keeps its persistent profile under it.
  // Without one the profile lives in memory only.
  std::optional<std::filesystem::path> data_folder;
  // Developer tools and the page's context menu (test builds only).
  bool developer_tools = false;
  AutomationSetup automation = nullptr;
  // Run once by run() on the main thread, once GTK has started and before WebKit starts a
  // thread or a process of its own: what WebKit's processes must inherit of this process's
  // environment is set here, while the window's set-up before it has gone on meanwhile.
  std::function<void()> before_webkit_starts;
};

// Takes the call; false when no command of that name exists (the shell then answers
// "Command <name> not found" itself).
using CommandHandler = std::function<bool(CommandCall call)>;

struct ShellState;

class DesktopShell {
 public:
  explicit DesktopShell(ShellOptions options);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // A scheme whose requests are answered later, from any thread, through the responder.
  void register_uri_scheme(const std::string& scheme, AudioSchemeHandler handler);
  void set_command_handler(CommandHandler handler);

  // Events to the page, from any thread. Events sent while no page is shown are dropped.
  std::shared_ptr<EventSink> events() const;

  // Creates the window from the context, shows the page and runs the main loop until the
  // window closes. Fails, with a description, when the window cannot be created.
  Status run(AppContext context);

 private:
  std::unique_ptr<ShellState> state_;
};

}  // namespace tambolin::gtk
