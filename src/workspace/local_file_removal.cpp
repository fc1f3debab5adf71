#include "workspace/local_file_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include "workspace/sqlite_transaction.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"

namespace tambolin {

Status purge_local_file(WorkspaceStore& store, const std::string& local_id, const std::filesystem::path& copy) {
  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());
  // A write that changes nothing: it takes the store's write lock at once (a plain read would
  // not keep other writers out) and counts the row only while it is still marked.
  auto marked = execute_statement(store, "UPDATE local_files SET deleted=1 WHERE id=?1 AND deleted=1",
                                  {std::string_view(local_id)});
  if (!marked) return fail(marked.error());
  if (*marked == 0) return ok();  // live again, or gone: rolled back, nothing touched

  struct stat info {};
  // A copy that stays (busy, no permission) keeps its row marked for the next run.
  if (::lstat(copy.c_str(), &info) == 0 && ::unlink(copy.c_str()) != 0) return ok();
  auto deleted = execute_statement(store, "DELETE FROM local_files WHERE id=?1 AND deleted=1",
                                   {std::string_view(local_id)});
  if (!deleted) return fail(deleted.error());
  // A failed commit leaves the row marked and its copy gone: the next purge deletes the row.
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return ok();
}

}  // namespace tambolin
