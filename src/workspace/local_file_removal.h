#pragma once
// Deleting one `local_files` row for good, once its imported copy is gone.
#include <string>

#include "core/result.h"
#include "workspace/workspace_store.h"

namespace tambolin {

// A missing row is no failure. Store failures read "No pudimos guardar el repertorio local: "
// followed by the store's text.
Status delete_local_file_row(WorkspaceStore& store, const std::string& local_id);

}  // namespace tambolin
