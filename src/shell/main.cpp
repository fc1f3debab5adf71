// The program's entry: assembles the backend on the desktop shell and hands the main thread
// to the shell until the window closes.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "account/session.h"
#include "app/app_context.h"
#include "app/dispatcher.h"
#include "app/embedded_assets.h"
#include "app/release_settings.h"
#include "app/task_runtime.h"
#include "audio_serving/audio_proxy.h"
#include "audio_serving/audio_scheme_handler.h"
#include "platform/app_folders.h"
#include "platform/alsa_reader_path.h"
#include "platform/app_handle.h"
#include "shell/desktop_shell.h"
#include "shell/gio_url_opener.h"
#include "shell/native_file_chooser.h"
#include "platform/loopback_audio_bridge.h"
#include "platform/memory_release.h"
#include "platform/user_key_protector.h"
#include "platform/web_audio_output.h"

#ifdef TAMBOLIN_TEST_BUILD
#include "shell/main_test_build.h"
#include "shell/test_build/webdriver_automation.h"
#endif

namespace tambolin {
namespace {

constexpr const char* kAudioScheme = "tambolin-audio";
constexpr const char* kStartFailed = "No pudimos iniciar Tambolin App Windows";
constexpr int kStartFailureStatus = 101;
constexpr std::size_t kContextStackSize = 8u * 1024u * 1024u;

// Only the program of a build configured with TAMBOLIN_DEV_PAGE shows the page of the local
// development server; the release and test programs always show the embedded page.
#if defined(TAMBOLIN_DEV_PAGE) && defined(TAMBOLIN_TEST_BUILD)
#error "the test build always shows the embedded page"
#endif
#ifdef TAMBOLIN_DEV_PAGE
constexpr PageSource kPageSource = PageSource::development_address;
#else
constexpr PageSource kPageSource = PageSource::embedded_assets;
#endif

#ifdef TAMBOLIN_TEST_BUILD
Settings program_settings() { return test_settings(); }
gtk::ShellOptions shell_options(const AppFolders& folders, std::function<void()> before_webkit_starts) {
  return gtk::ShellOptions{folders.data_folder(), true, gtk::allow_webdriver_automation,
                           std::move(before_webkit_starts)};
}
#else
Settings program_settings() { return release_settings(); }
gtk::ShellOptions shell_options(const AppFolders& folders, std::function<void()> before_webkit_starts) {
  return gtk::ShellOptions{folders.data_folder(), false, nullptr, std::move(before_webkit_starts)};
}
#endif

// The program's own path; empty when it cannot be read (no /proc).
std::filesystem::path own_program_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

// The audio scheme's handler, which the loopback bridge also serves to media elements.
AudioSchemeHandler program_audio_handler(const AppHandle& app, Session& session) {
  AudioSchemeHandler handler = make_audio_scheme_handler(app, session);
#ifdef TAMBOLIN_TEST_BUILD
  // The shell's own end-to-end checks ask for these two fixed answers; every other path goes
  // to the real handler.
  return [real = std::move(handler), fixed = test_audio_handler()](
             AudioRequest request, std::shared_ptr<AudioResponder> responder) {
    const bool fixed_path = request.path == "/TONE-WAV" || request.path == "/TRK-1";
    (fixed_path ? fixed : real)(std::move(request), std::move(responder));
  };
#else
  return handler;
#endif
}

// No shutdown step: tasks still running end with the process and nothing is awaited, so the
// process ends here rather than through the destructors that would join the runtime's threads.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

[[noreturn]] void stop_start_up(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  end_process(kStartFailureStatus);
}

struct ContextBuild {
  const EmbeddedAssets* assets;
  std::optional<AppContext> context;
};

void* build_context(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context = build_app_context(*build->assets, kPageSource);
  } catch (...) {
    build->context.reset();
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack while nothing else runs.
AppContext build_context_on_start_up_thread(const EmbeddedAssets& assets) {
  ContextBuild build{&assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0) stop_start_up("unable to create thread with 8MiB stack");
  const bool started = pthread_attr_setstacksize(&attributes, kContextStackSize) == 0 &&
                       pthread_create(&thread, &attributes, build_context, &build) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) stop_start_up("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!build.context) stop_start_up("failed to build the application context");
  return std::move(*build.context);
}

[[noreturn]] void run_program() {
  limit_kept_free_memory();  // before any thread starts
  // The page's sound output: ALSA's configuration is read by a small program of its own while
  // the steps below run and GTK starts. The shell makes the choice just before WebKit starts
  // (its web process inherits the environment), waiting for the reading only then, and at most
  // until kAlsaReaderPatience after its start: on a busy machine the reading can take longer
  // than this thread's own work, and a configuration that never ends holds the window no longer.
  WebAudioOutputChoice web_audio_output(alsa_reader_path(own_program_path(), TAMBOLIN_HELPERS_FROM_PROGRAM),
                                        std::chrono::steady_clock::now() + kAlsaReaderPatience);
  const Settings settings = program_settings();
  auto folders = std::make_shared<XdgAppFolders>(settings.app_identifier);

  // 1. The shell's builder (it sets the renderer's environment variable).
  gtk::DesktopShell shell(shell_options(*folders, [&web_audio_output] { web_audio_output.apply(); }));

  // 2. The managed session, signed out.
  Session session;
  AppHandle app;
  app.settings = settings;
  app.folders = folders;
  app.protector = std::make_shared<UserKeyProtector>(folders);
  app.events = shell.events();
  app.url_opener = std::make_shared<gtk::GioUrlOpener>();
#ifdef TAMBOLIN_TEST_BUILD
  // End-to-end tests give the dialog's answers through a test-only command.
  app.file_chooser = test_file_chooser();
#else
  app.file_chooser = std::make_shared<gtk::NativeFileChooser>();
#endif

  // 3. The audio scheme, and the loopback bridge that serves the same handler to media
  //    elements (started only when the first audio URL is asked for).
  const AudioSchemeHandler audio = program_audio_handler(app, session);
  shell.register_uri_scheme(kAudioScheme, audio);
  install_loopback_audio_bridge(std::make_shared<LoopbackAudioBridge>(audio));

  // 4. The command dispatcher.
  auto runtime = std::make_shared<TaskRuntime>();
  shell.set_command_handler([&app, &session, runtime](CommandCall call) {
#ifdef TAMBOLIN_TEST_BUILD
    if (handle_test_command(app, call)) return true;
#endif
    return dispatch_command(app, session, *runtime, std::move(call));
  });

  // 5. The application context.
  AppContext context = build_context_on_start_up_thread(embedded_assets());

  // 6. Run until the window closes.
  const Status run = shell.run(std::move(context));
  // The loopback listeners end the answers still running, their transfers aborted, and wait
  // for them, before the process ends.
  stop_audio_proxy();
  if (const auto bridge = installed_loopback_audio_bridge()) bridge->stop();
  if (!run) {
    std::cerr << kStartFailed << ": " << run.error() << '\n';
    end_process(kStartFailureStatus);
  }
  end_process(0);
}

}  // namespace
}  // namespace tambolin

int main() { tambolin::run_program(); }
