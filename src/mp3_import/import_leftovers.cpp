/*
 * Sweeps the account's imports folder in two passes, first picking paths by name and by the ids in
 * the store's rows, then deleting them, so that no deletion changes the directory while its
 * iterator is open.
 */
#include "mp3_import/import_leftovers.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "library/account_folders.h"
#include "library/local_id.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

// The ids the account's rows list, deleted or not; nullopt when they cannot be read.
std::optional<std::set<std::string>> listed_ids(const AppHandle& app, const SignedInSession& session) {
  auto store = open_workspace(app, session);
  if (!store) return std::nullopt;
  const auto rows = list_local_files(*store);
  if (!rows) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& row : *rows) ids.insert(row.id);
  return ids;
}

}  // namespace

void remove_import_leftovers(const AppHandle& app, const SignedInSession& session) {
  const auto folder = imports_folder(app, session.email);
  if (!folder) return;  // each file's import then reports the folder's text
  const auto listed = listed_ids(app, session);
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // This test comes first and does not look at the rows, so a `.part` goes even when they could
    // not be read.
    if (path.extension() == ".part") {
      leftovers.push_back(path);
    } else if (path.extension() == ".mp3" && listed) {
      // An import names its copy `<id>.mp3`, so the stem is the id; an `.mp3` with another kind of
      // name is left alone.
      const std::string id = path.stem().string();
      if (is_local_id(id) && !listed->contains(id)) leftovers.push_back(path);
    }
  }
  for (const auto& leftover : leftovers) {
    // A failed removal is ignored; the next sweep finds the file again.
    std::error_code ignored;
    fs::remove(leftover, ignored);
  }
}

}  // namespace tambolin
