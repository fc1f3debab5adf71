#include "shell/gio_url_opener.h"

#include <gio/gio.h>

namespace tambolin::gtk {

bool GioUrlOpener::open(const std::string& url) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  // The error text may quote the address; it is dropped, never logged.
  if (error != nullptr) g_error_free(error);
  return launched != FALSE;
}

}  // namespace tambolin::gtk
