#pragma once
// Purging one imported track the user removed: its copy, then its `local_files` row.
#include <filesystem>
#include <string>

#include "core/result.h"
#include "workspace/workspace_store.h"

namespace tambolin {

// Removes `copy` (when it exists) and then the row, only while the row is still marked
// deleted, with the store's write lock held from that look to the row's deletion: nothing
// that makes the row live again (a discarded removal, an import of the same file) can slip in
// between, in this process or another copy of the program. A copy that cannot be removed
// keeps its row, marked, for a later purge; a row that is missing or live again is left alone,
// copy and all. Store failures read "No pudimos guardar el repertorio local: " followed by the
// store's text.
Status purge_local_file(WorkspaceStore& store, const std::string& local_id, const std::filesystem::path& copy);

}  // namespace tambolin
