#include "workspace/purge_deleted_local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "library/local_availability.h"
#include "workspace/local_file_removal.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {

Status purge_deleted_local_files(const AppHandle& app, const SignedInSession& session) {
  auto store = open_workspace(app, session);
  if (!store) return fail(store.error());
  auto rows = list_local_files(*store);
  if (!rows) return fail(rows.error());

  for (const LocalFileRecord& row : *rows) {
    if (!row.deleted) continue;
    // Refuses any id that is not a local id before a path is formed from it.
    auto copy = local_track_path(app, session.email, row.id);
    if (!copy) return fail(copy.error());
    struct stat info {};
    // A copy that stays (busy, no permission) keeps its row marked for the next run.
    if (::lstat(copy->c_str(), &info) == 0 && ::unlink(copy->c_str()) != 0) continue;
    if (auto removed = delete_local_file_row(*store, row.id); !removed) return fail(removed.error());
  }
  return ok();
}

}  // namespace tambolin
