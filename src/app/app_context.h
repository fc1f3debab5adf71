#pragma once
// What the shell is built from: product, window and content security policy, and the
// embedded web assets.
#include <string>

#include "app/embedded_assets.h"
#include "app/semantic_version.h"
#include "app/window_page.h"

namespace tambolin {

struct WindowSettings {
  std::string label;            // "main"
  std::string title;            // "Tambolin"
  WindowPage page;              // the embedded index page, or a development build's address
  int width = 0, height = 0;    // inner size
  int min_width = 0, min_height = 0;
  std::string background;       // "#0F1117", shown before the first paint
  bool resizable = true;
  bool drop_files = false;      // files dropped on the window are ignored
  bool zoom_hotkeys = false;
};

struct AppContext {
  std::string product_name;     // "Tambolin App Windows"
  std::string version;          // "0.17.0"
  SemanticVersion version_number;  // the same, parsed
  std::string identifier;       // from the build settings
  WindowSettings window;
  std::string content_security_policy;
  const EmbeddedAssets* assets = nullptr;
};

// Builds the context from the embedded asset table, the window showing the page of `source`.
// Reads nothing from disk or environment. Throws std::logic_error only if the build's version
// text is not a semantic version.
AppContext build_app_context(const EmbeddedAssets& assets, PageSource source = PageSource::embedded_assets);

}  // namespace tambolin
