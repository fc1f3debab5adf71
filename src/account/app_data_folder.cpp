/*
 * Resolves the data folder and readies it on disk, passing on the first failure.
 */
#include "account/app_data_folder.h"

#include "platform/private_folders.h"

namespace tambolin {

Result<std::filesystem::path> prepare_app_data_folder(const AppHandle& app,
                                                      const std::string& not_created_text) {
  // A handle with no folder source fails just like a source that finds no folder.
  const auto folder = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!folder) return fail(kAppFolderUnresolved);
  if (auto ready = prepare_private_folder(*folder, not_created_text); !ready) return fail(ready.error());
  return *folder;
}

}  // namespace tambolin
