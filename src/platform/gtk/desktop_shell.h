#pragma once
// The desktop shell: one GTK window labelled "main" holding one WebKit web view that shows
// the embedded page, with the command bridge, the event channel and the custom URI schemes.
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

struct ShellOptions {
  // The application data folder; the web view keeps its persistent profile under it.
  // Without one the profile lives in memory only.
  std::optional<std::filesystem::path> data_folder;
  // Test builds only: lets WebKitWebDriver drive the window, and opens the developer tools
  // and the context menu.
  bool test_build = false;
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
