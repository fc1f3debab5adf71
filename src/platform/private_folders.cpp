#include "platform/private_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tambolin {
namespace {

enum class Found { folder, missing, unusable };

Found look_at(const std::filesystem::path& path, struct stat& info) {
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? Found::folder : Found::unusable;
  return errno == ENOENT ? Found::missing : Found::unusable;
}

// A folder that another user owns, or that group or others may write to, lets them rename
// what is inside, so what this program finds there next time may be theirs.
bool only_this_user_can_change(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string unsafe_folder_text(const std::filesystem::path& folder) {
  return "La carpeta " + folder.string() +
         " no es segura: pertenece a otro usuario o otros usuarios pueden modificarla.";
}

Status prepare_private_folder(const std::filesystem::path& folder, std::string_view not_created_text) {
  // From the folder upwards to the first level that exists.
  std::vector<std::filesystem::path> missing;
  struct stat info {};
  for (std::filesystem::path level = folder; !level.empty(); level = level.parent_path()) {
    const Found found = look_at(level, info);
    if (found == Found::folder) break;
    if (found == Found::unusable) return fail(std::string(not_created_text));
    missing.push_back(level);
    if (level.parent_path() == level) break;
  }

  // Top down. A level that appeared meanwhile (EEXIST) is checked like any other: it may not
  // be ours.
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (::mkdir(level->c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(std::string(not_created_text));
    }
    if (look_at(*level, info) != Found::folder) return fail(std::string(not_created_text));
    if (!only_this_user_can_change(info)) return fail(unsafe_folder_text(*level));
  }

  if (look_at(folder, info) != Found::folder) return fail(std::string(not_created_text));
  if (!only_this_user_can_change(info)) return fail(unsafe_folder_text(folder));
  return ok();
}

}  // namespace tambolin
