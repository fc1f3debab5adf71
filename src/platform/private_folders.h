#pragma once
// Folders that hold account data: made for this user alone, and never used when another user
// of the machine could change what is in them (move them away, plant links or files).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tambolin {

// Makes sure `folder` exists and only this user can change it. Missing folders on the way,
// its missing parents included, are created with mode 0700. The folder, and every level that
// was missing when the call began, must then be a folder itself (a symbolic link to one is
// refused) that belongs to this user and that neither its group nor others may write to.
// Levels above that already exist are passed through, links or not. Fails with
// `not_created_text` when it cannot be created, and with unsafe_folder_text when it is not safe
// to use; nothing is changed then.
Status prepare_private_folder(const std::filesystem::path& folder, std::string_view not_created_text);

// "La carpeta <folder> no es segura: ..." naming the folder, so that the user can mend it.
std::string unsafe_folder_text(const std::filesystem::path& folder);

}  // namespace tambolin
