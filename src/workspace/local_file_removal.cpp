#include "workspace/local_file_removal.h"

#include "workspace/store_statement.h"

namespace tambolin {

Status delete_local_file_row(WorkspaceStore& store, const std::string& local_id) {
  auto deleted = execute_statement(store, "DELETE FROM local_files WHERE id=?1",
                                   {std::string_view(local_id)});
  if (!deleted) return fail(deleted.error());
  return ok();
}

}  // namespace tambolin
