#include "app/app_context.h"

#include <stdexcept>

#include "tambolin/build_settings.h"

namespace tambolin {

namespace {

// The page comes from the app origin (our own custom scheme, which 'self' covers) and loads
// nothing from elsewhere. Media may come from https (demo previews), from the loopback bridge
// that serves the page's audio to media elements on its ephemeral port, and from the audio
// scheme itself. The shell's bridge is a user script, which the policy does not govern, so no
// script hashes are needed.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' https: data:; style-src 'self'; font-src 'self'; "
    "script-src 'self'; connect-src 'self'; "
    "media-src 'self' https: http://127.0.0.1:* tambolin-audio:";

WindowSettings main_window(PageSource source) {
  WindowSettings window;
  window.label = "main";
  window.title = build::kShortName;  // the desktop entry's name too
  window.page = window_page(source);
  window.width = 1440;
  window.height = 900;
  window.min_width = 1024;
  window.min_height = 680;
  window.background = "#0F1117";
  window.resizable = true;
  window.drop_files = false;
  window.zoom_hotkeys = false;
  return window;
}

}  // namespace

AppContext build_app_context(const EmbeddedAssets& assets, PageSource source) {
  AppContext context;
  context.product_name = build::kProductName;
  context.version = build::kVersion;
  auto parsed = parse_semantic_version(context.version);
  if (!parsed) throw std::logic_error("the build's version is not a semantic version");
  context.version_number = *parsed;
  context.identifier = build::kAppIdentifier;
  context.window = main_window(source);
  context.content_security_policy = kContentSecurityPolicy;
  context.assets = &assets;
  return context;
}

}  // namespace tambolin
