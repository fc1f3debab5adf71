#include "workspace/purge_deleted_local_files.h"

#include "core/stop_points.h"
#include "library/import_lock.h"
#include "library/local_availability.h"
#include "workspace/local_file_removal.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {

Status purge_deleted_local_files(const AppHandle& app, const SignedInSession& session) {
  // An import of this process or of another copy of the program on the account may be making
  // a marked row live again, keeping the copy it finds in place: it must not lose that copy or
  // row to the purge. A start never waits behind an import: the purge is left to the next one.
  auto guard = try_take_import_guard(app, session.email);
  if (!guard) return fail(guard.error());
  if (!*guard) return ok();

  auto store = open_workspace(app, session);
  if (!store) return fail(store.error());
  auto rows = list_local_files(*store);
  if (!rows) return fail(rows.error());
  TAMBOLIN_STOP_POINT("purge: rows listed");

  for (const LocalFileRecord& row : *rows) {
    if (!row.deleted) continue;
    // Refuses any id that is not a local id before a path is formed from it.
    auto copy = local_track_path(app, session.email, row.id);
    if (!copy) return fail(copy.error());
    if (auto purged = purge_local_file(*store, row.id, *copy); !purged) return fail(purged.error());
  }
  return ok();
}

}  // namespace tambolin
