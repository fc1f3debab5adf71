#include "platform/app_folders.h"

#include <cstdlib>

namespace tambolin {

std::optional<std::filesystem::path> XdgAppFolders::data_folder() const {
  // Only absolute XDG paths count; a relative one is ignored, as the XDG base directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / app_identifier_;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share" / app_identifier_;
}

}  // namespace tambolin
