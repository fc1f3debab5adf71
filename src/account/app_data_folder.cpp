#include "account/app_data_folder.h"

#include "platform/private_files.h"

namespace tambolin {

Result<std::filesystem::path> prepare_app_data_folder(const AppHandle& app,
                                                      const std::string& not_created_text) {
  const auto folder = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!folder) return fail(kAppFolderUnresolved);
  if (!create_private_folders(*folder)) return fail(not_created_text);
  return *folder;
}

}  // namespace tambolin
