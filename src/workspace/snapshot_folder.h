#pragma once
// Folds the operations a sync run got accepted into the stored snapshot, on a thread of its own,
// so that the run sends the next operation while earlier ones are written. The snapshot is read
// and opened once per run; accepted operations are written in batches, at most one write per
// interval, each batch in one transaction together with the removal of its outbox rows and of
// the sync error. A crash between a batch's sends and its write leaves those operations queued,
// so they are sent again: delivery stays at least once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.h"
#include "core/json.h"
#include "core/result.h"
#include "workspace/operation.h"
#include "workspace/workspace_store.h"

namespace tambolin {

class SnapshotFolder {
 public:
  // The folder uses `store` from its own thread until finish() returns; the caller must not
  // touch the store meanwhile.
  SnapshotFolder(WorkspaceStore& store, std::chrono::milliseconds interval);
  // Writes what was accepted and not yet written (its failure is then lost).
  ~SnapshotFolder();
  SnapshotFolder(const SnapshotFolder&) = delete;
  SnapshotFolder& operator=(const SnapshotFolder&) = delete;

  // Queues an accepted operation for the next write.
  void accept(Operation operation);

  // The first failure of a write so far; nothing more is written after one.
  std::optional<std::string> failure();

  // Writes every accepted operation not written yet and stops the thread; answers the first
  // failure. The store belongs to the caller again afterwards.
  Status finish();

 private:
  void run();
  // Applies the batch to the snapshot and writes it with the removal of its rows.
  Status write_batch(const std::vector<Operation>& batch);
  Status write_batch_once(const std::vector<Operation>& batch);
  Status load_snapshot();
  Status load_snapshot_from(Bytes sealed);

  WorkspaceStore& store_;
  const std::chrono::milliseconds interval_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Operation> accepted_;
  bool finishing_ = false;
  std::optional<std::string> failure_;

  // Owned by the folding thread.
  std::optional<Json> snapshot_;
  Bytes stored_bytes_;  // the sealed snapshot as last read or written by this run

  std::thread thread_;
};

}  // namespace tambolin
