#pragma once
// The application data folder as every file of the account layer finds it: resolved through the
// application handle and created (0700, with missing parents) before use.
#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kAppFolderUnresolved = kAppFolderUnavailable;

// Fails with "No pudimos abrir la carpeta de la app." when the folder cannot be resolved,
// with `not_created_text` when it cannot be created, and with the unsafe-folder text of
// private_folders.h when another user could change it.
Result<std::filesystem::path> prepare_app_data_folder(const AppHandle& app,
                                                      const std::string& not_created_text);

}  // namespace tambolin
