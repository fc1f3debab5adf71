#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/app_context.h"
#include "app/embedded_assets.h"

namespace tambolin::gtk {

// The window's icon images, 16, 32, 48 and 64 pixels square, in the embedded assets.
inline constexpr const char* kWindowIconPaths[] = {"/icons/icon-16.png", "/icons/icon-32.png",
                                                   "/icons/icon-48.png", "/icons/icon-64.png"};

// Opens the display (false when there is none) with the program named to the desktop: the
// window's class (both parts of WM_CLASS) and the Wayland application id become the identifier,
// which also names the desktop entry, so the launcher and the task switcher show that entry's
// name and icon.
bool open_display_as(const std::string& identifier);

// Gives the window and its view every setting of the window that has a meaning here: label,
// title, sizes, background before the first paint and dropped files.
void apply_window_settings(GtkWindow* window, WebKitWebView* view, const WindowSettings& settings);

// The window's icon, decoded from the embedded PNG images (the system's default without them).
void set_window_icon(GtkWindow* window, const EmbeddedAssets& assets);

}  // namespace tambolin::gtk
