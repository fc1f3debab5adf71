#include "shell/window_look.h"

#include <string>

namespace tambolin::gtk {
namespace {

GdkPixbuf* decode_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* image = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (image != nullptr) g_object_ref(image);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return image;
}

void set_background(GtkWindow* window, WebKitWebView* view, const std::string& colour) {
  GdkRGBA rgba;
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  const std::string css = "window { background-color: " + colour + "; }";
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(provider);
}

}  // namespace

bool open_display_as(const std::string& identifier) {
  g_set_prgname(identifier.c_str());
  // GTK's start-up sets the class part of WM_CLASS to the program name with a capital first
  // letter, which would no longer match the desktop entry's StartupWMClass. Set after the start-up
  // but before the display opens, the class holds for every window, the display's own included.
  // (Under Wayland the application id is the program name.)
  gtk_parse_args(nullptr, nullptr);
  gdk_set_program_class(identifier.c_str());
  return gtk_init_check(nullptr, nullptr);
}

void apply_window_settings(GtkWindow* window, WebKitWebView* view, const WindowSettings& settings) {
  gtk_widget_set_name(GTK_WIDGET(window), settings.label.c_str());
  gtk_window_set_role(window, settings.label.c_str());
  gtk_window_set_title(window, settings.title.c_str());
  if (settings.width > 0 && settings.height > 0) gtk_window_set_default_size(window, settings.width, settings.height);
  if (settings.min_width > 0 && settings.min_height > 0) {
    GdkGeometry limits{};
    limits.min_width = settings.min_width;
    limits.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, settings.resizable);
  set_background(window, view, settings.background);
  // Files dropped on the window give the program nothing: the view accepts no drops at all.
  if (!settings.drop_files) gtk_drag_dest_unset(GTK_WIDGET(view));
}

void set_window_icon(GtkWindow* window, const EmbeddedAssets& assets) {
  GList* images = nullptr;
  for (const char* path : kWindowIconPaths) {
    if (auto asset = serve_asset(assets, path)) {
      if (GdkPixbuf* image = decode_png(asset->body)) images = g_list_append(images, image);
    }
  }
  if (images == nullptr) return;  // the build carries no icon images: the system's default
  gtk_window_set_icon_list(window, images);
  g_list_free_full(images, g_object_unref);
}

}  // namespace tambolin::gtk
