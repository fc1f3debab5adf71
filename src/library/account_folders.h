#pragma once
// The per-account folders under the application data folder. Both are created (0700) when
// missing, also by callers that only read.
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kOfflineFolderFailed = "No pudimos preparar la biblioteca offline.";
inline constexpr const char* kImportsDataFolderUnavailable = "Carpeta no disponible.";
inline constexpr const char* kImportsFolderFailed = "No pudimos abrir tu biblioteca importada.";

// `offline/<sha256 hex of the e-mail after ASCII lower-casing>`: the salt, the offline copy
// of the home record and the downloaded items. Only "A".."Z" are folded, so addresses that
// differ only in ASCII case share one folder.
Result<std::filesystem::path> offline_folder(const AppHandle& app, std::string_view email);

// The same path without creating anything: for readers that find nothing in a missing folder.
Result<std::filesystem::path> offline_folder_path(const AppHandle& app, std::string_view email);

// `imports/<sha256 hex of the e-mail exactly as given>`: the copies of imported MP3 files.
Result<std::filesystem::path> imports_folder(const AppHandle& app, std::string_view email);

}  // namespace tambolin
