#pragma once
// Every operation the program runs on the tables of the workspace store. Each works on a store
// its caller opened with open_workspace and closes afterwards.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "workspace/operation.h"
#include "workspace/workspace_store.h"

namespace tambolin {

struct OutboxEntry {
  Operation operation;
  bool blocked = false;
};

struct LocalFileRecord {
  std::string id;  // the local track id
  Json data;       // the imported track, as registered
  bool deleted = false;
};

// The text of the last sync failure, as the sync engine words it.
using SyncError = std::string;

// --- snapshot -------------------------------------------------------------------------------
// The stored snapshot, opened; nullopt when none was ever saved.
Result<std::optional<Json>> read_snapshot(WorkspaceStore& store);
// Seals the home record and writes it as the one snapshot row.
Status save_snapshot(WorkspaceStore& store, const Json& home);
// Folds an accepted operation into the snapshot, drops its outbox row and the sync error,
// all in one transaction.
Status acknowledge_operation(WorkspaceStore& store, const Operation& operation);

// --- outbox ---------------------------------------------------------------------------------
Result<std::vector<OutboxEntry>> read_outbox(WorkspaceStore& store);
// Proves a snapshot exists, inserts the operation (an id already queued is ignored) and
// answers the rebuilt view.
Result<Json> queue_operation_row(WorkspaceStore& store, const Operation& operation);

// --- sync error -----------------------------------------------------------------------------
// The opened sync error; nullopt when there is none.
Result<std::optional<Json>> read_sync_error(WorkspaceStore& store);
// Blocks the operation (when given) and stores the failure text, in one transaction.
Status record_sync_error(WorkspaceStore& store, const std::optional<std::string>& operation_id,
                         const SyncError& text);
// Unblocks every outbox row, then removes the sync error; each statement on its own.
Status unblock_outbox(WorkspaceStore& store);
// Removes the sync error inside the caller's transaction.
Status clear_sync_error(WorkspaceStore& store);

// --- imported files -------------------------------------------------------------------------
// The track's `id` must be a JSON text, else "Pista inválida.".
Status register_local_file(WorkspaceStore& store, const Json& track);
Status mark_local_file_deleted(WorkspaceStore& store, const std::string& local_id);
Result<std::vector<LocalFileRecord>> list_local_files(WorkspaceStore& store);

// --- play events ----------------------------------------------------------------------------
Status record_play_event(WorkspaceStore& store, const Json& event);
// At most 25 stored events, oldest first.
Result<std::vector<Json>> next_play_events(WorkspaceStore& store);
Status delete_play_events(WorkspaceStore& store, const std::vector<std::string>& event_ids);

}  // namespace tambolin
