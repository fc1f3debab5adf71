#include "platform/private_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tambolin {
namespace {

enum class Found { folder, link, missing, unusable };

// A level that is judged is looked at as it is, a link at its name included: whoever can
// change the link, or the folder it leads to, would choose where this program's files go.
Found look_at(const std::filesystem::path& path, struct stat& info) {
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return Found::link;
    return S_ISDIR(info.st_mode) ? Found::folder : Found::unusable;
  }
  return errno == ENOENT ? Found::missing : Found::unusable;
}

// A level above the folder that exists is not judged, only passed through: a home folder may
// well be reached through a link.
Found look_through(const std::filesystem::path& path, struct stat& info) {
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? Found::folder : Found::unusable;
  return errno == ENOENT ? Found::missing : Found::unusable;
}

// A folder that another user owns, or that group or others may write to, lets them rename
// what is inside, so what this program finds there next time may be theirs.
bool only_this_user_can_change(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The judgement of one level that exists: a link is refused like a foreign folder.
Status judge(const std::filesystem::path& level, std::string_view not_created_text) {
  struct stat info {};
  switch (look_at(level, info)) {
    case Found::folder:
      if (!only_this_user_can_change(info)) return fail(unsafe_folder_text(level));
      return ok();
    case Found::link:
      return fail(unsafe_folder_text(level));
    case Found::missing:
    case Found::unusable:
      break;
  }
  return fail(std::string(not_created_text));
}

}  // namespace

std::string unsafe_folder_text(const std::filesystem::path& folder) {
  return "La carpeta " + folder.string() +
         " no es segura: pertenece a otro usuario o otros usuarios pueden modificarla.";
}

Status prepare_private_folder(const std::filesystem::path& given, std::string_view not_created_text) {
  // "folder/" would have the system follow a link at "folder".
  const std::filesystem::path folder = given.has_filename() ? given : given.parent_path();

  // From the folder upwards to the first level that exists.
  std::vector<std::filesystem::path> missing;
  struct stat info {};
  for (std::filesystem::path level = folder; !level.empty(); level = level.parent_path()) {
    const Found found = level == folder ? look_at(level, info) : look_through(level, info);
    if (found == Found::folder) break;
    if (found == Found::link) return fail(unsafe_folder_text(level));
    if (found == Found::unusable) return fail(std::string(not_created_text));
    missing.push_back(level);
    if (level.parent_path() == level) break;
  }

  // Top down. A level that appeared meanwhile (EEXIST) is judged like any other: it may not
  // be ours, or be a link.
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (::mkdir(level->c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(std::string(not_created_text));
    }
    if (auto judged = judge(*level, not_created_text); !judged) return judged;
  }

  return judge(folder, not_created_text);
}

}  // namespace tambolin
