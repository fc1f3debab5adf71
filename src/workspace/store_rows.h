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
// The stored snapshot row, opened, without the acknowledged operations; nullopt when none was
// ever saved.
Result<std::optional<Json>> read_snapshot(WorkspaceStore& store);
// Seals the home record and writes it as the one snapshot row.
Status save_snapshot(WorkspaceStore& store, const Json& home);
// Writes a home record fresh from the service, already sealed, as the snapshot and drops the
// acknowledged operations, which the service's record holds already: one transaction.
Status save_fetched_snapshot(WorkspaceStore& store, ByteView sealed_home);

// --- acknowledged operations ----------------------------------------------------------------
// Operations the service accepted wait in the table `acknowledged`, in the order accepted,
// until the next home record fetched replaces the snapshot (which drops them) or a failed
// sync run folds them into the snapshot. Every view applies them to the snapshot first.
//
// Records an accepted operation as done: adds it to the acknowledged ones, drops its outbox
// row and the sync error, in one small transaction that leaves the snapshot as it is. Fails
// when the store holds no snapshot.
Status acknowledge_operation(WorkspaceStore& store, const Operation& operation);
// The acknowledged operations, in the order accepted.
Result<std::vector<Operation>> read_acknowledged(WorkspaceStore& store);
// Applies the acknowledged operations to the snapshot, writes it and drops them, in one
// transaction; with none it changes nothing.
Status fold_acknowledged(WorkspaceStore& store);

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
