#pragma once
// The one random identifier of this installation for this user, kept in the file "device-id"
// of the application data folder. It belongs to the PC, not to an account.
#include <string>
#include <string_view>

#include "account/app_data_folder.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kDeviceIdFileName = "device-id";
inline constexpr const char* kDeviceIdPartFileName = "device-id.part";

inline constexpr const char* kAppFolderNotCreated = "No pudimos crear la carpeta de la app.";
inline constexpr const char* kDeviceIdNotSaved = "No pudimos guardar la identidad de esta PC.";

// True for a UUID of any version in one of its textual forms: 32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in curly braces, or "urn:uuid:" and that form.
bool is_uuid_text(std::string_view text);

// The stored identifier as stored (trimmed, not re-formatted); a new one when the file is
// missing or holds no identifier. Blocking file work; callable from any thread.
Result<std::string> load_device_id(const AppHandle& app);

}  // namespace tambolin
