#pragma once
// Removal of imported tracks the user deleted: their MP3 copies first, then their store rows.
#include "account/session.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// For every `local_files` row marked deleted, in the store's order: removes the copy when it
// exists (a copy that cannot be removed keeps its row for a later run), then deletes the row,
// both only while the row is still marked. The first other failure ends the run; rows handled
// before it stay handled. Holds the import guard of the account (this process's import lock
// and the account's `import.lock`) throughout; while an import of any copy holds it, nothing
// is purged this time.
Status purge_deleted_local_files(const AppHandle& app, const SignedInSession& session);

}  // namespace tambolin
