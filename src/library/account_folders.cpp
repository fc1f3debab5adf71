/*
 * Maps an e-mail address to an account folder two levels below the data folder, named by the
 * SHA-256 of the address. The functions share one course: ask the handle for the data folder, hash
 * the address, then prepare each level before the path is handed out, except in the lookup that
 * creates nothing. The offline functions hash the folded address and the imports one hashes it as
 * given.
 */
#include "library/account_folders.h"

#include <string>

#include "core/sha256.h"
#include "platform/private_folders.h"

namespace tambolin {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Each level is prepared on its own, so that an existing data folder or `offline` or
// `imports` folder that another user could change is refused as well.
Status create_account_folder(const std::filesystem::path& data, const char* kind,
                             const std::string& name, const char* not_created_text) {
  // Parents come first, and the first level that fails ends the loop, so nothing is prepared below
  // it.
  for (const auto& level : {data, data / kind, data / kind / name}) {
    if (auto ready = prepare_private_folder(level, not_created_text); !ready) return ready;
  }
  return ok();
}

}  // namespace

Result<std::filesystem::path> offline_folder(const AppHandle& app, std::string_view email) {
  const auto data = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!data) return fail(kAppFolderUnavailable);
  const std::string name = sha256_hex(ascii_lower(email));
  if (auto ready = create_account_folder(*data, "offline", name, kOfflineFolderFailed); !ready) {
    return fail(ready.error());
  }
  return *data / "offline" / name;
}

Result<std::filesystem::path> offline_folder_path(const AppHandle& app, std::string_view email) {
  const auto data = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!data) return fail(kAppFolderUnavailable);
  // The hash input must stay the same as in offline_folder, or readers would look in another
  // folder than the one written.
  return *data / "offline" / sha256_hex(ascii_lower(email));
}

Result<std::filesystem::path> imports_folder(const AppHandle& app, std::string_view email) {
  const auto data = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!data) return fail(kImportsDataFolderUnavailable);
  const std::string name = sha256_hex(email);
  if (auto ready = create_account_folder(*data, "imports", name, kImportsFolderFailed); !ready) {
    return fail(ready.error());
  }
  return *data / "imports" / name;
}

}  // namespace tambolin
