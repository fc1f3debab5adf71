#include "library/account_folders.h"

#include <string>

#include "core/sha256.h"
#include "platform/private_files.h"

namespace tambolin {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Each level is made private on its own, so the data folder and the `offline` or `imports`
// folder above the account folder are 0700 too when this call creates them.
bool create_account_folder(const std::filesystem::path& data, const char* kind,
                           const std::string& name) {
  return create_private_folders(data) && create_private_folders(data / kind) &&
         create_private_folders(data / kind / name);
}

}  // namespace

Result<std::filesystem::path> offline_folder(const AppHandle& app, std::string_view email) {
  const auto data = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!data) return fail(kAppFolderUnavailable);
  const std::string name = sha256_hex(ascii_lower(email));
  if (!create_account_folder(*data, "offline", name)) return fail(kOfflineFolderFailed);
  return *data / "offline" / name;
}

Result<std::filesystem::path> offline_folder_path(const AppHandle& app, std::string_view email) {
  const auto data = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!data) return fail(kAppFolderUnavailable);
  return *data / "offline" / sha256_hex(ascii_lower(email));
}

Result<std::filesystem::path> imports_folder(const AppHandle& app, std::string_view email) {
  const auto data = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!data) return fail(kImportsDataFolderUnavailable);
  const std::string name = sha256_hex(email);
  if (!create_account_folder(*data, "imports", name)) return fail(kImportsFolderFailed);
  return *data / "imports" / name;
}

}  // namespace tambolin
