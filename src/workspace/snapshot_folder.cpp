#include "workspace/snapshot_folder.h"

#include <utility>

#include "workspace/apply_operation.h"
#include "workspace/sealed_record.h"
#include "workspace/sqlite_transaction.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"

namespace tambolin {
namespace {
constexpr const char* kReadSnapshot = "SELECT data FROM snapshot WHERE id=1";
}

SnapshotFolder::SnapshotFolder(WorkspaceStore& store, std::chrono::milliseconds interval)
    : store_(store), interval_(interval), thread_([this] { run(); }) {}

SnapshotFolder::~SnapshotFolder() { (void)finish(); }

void SnapshotFolder::accept(Operation operation) {
  {
    const std::lock_guard<std::mutex> held(mutex_);
    accepted_.push_back(std::move(operation));
  }
  wake_.notify_one();
}

std::optional<std::string> SnapshotFolder::failure() {
  const std::lock_guard<std::mutex> held(mutex_);
  return failure_;
}

Status SnapshotFolder::finish() {
  {
    const std::lock_guard<std::mutex> held(mutex_);
    finishing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  const std::lock_guard<std::mutex> held(mutex_);
  if (failure_) return fail(*failure_);
  return ok();
}

void SnapshotFolder::run() {
  // The snapshot is read while the first request is on its way; a failure here is met again,
  // and answered, by the first write.
  if (!load_snapshot()) snapshot_.reset();
  auto last_write = std::chrono::steady_clock::now() - interval_;
  std::unique_lock<std::mutex> held(mutex_);
  for (;;) {
    // Wait for something to write and for the interval since the last write; finishing writes
    // at once.
    wake_.wait(held, [&] { return finishing_ || !accepted_.empty(); });
    if (!finishing_) {
      wake_.wait_until(held, last_write + interval_, [&] { return finishing_; });
    }
    if (accepted_.empty() || failure_) {
      if (finishing_) return;
      accepted_.clear();
      continue;
    }
    std::vector<Operation> batch = std::exchange(accepted_, {});
    held.unlock();
    Status written = write_batch(batch);
    last_write = std::chrono::steady_clock::now();
    held.lock();
    if (!written) failure_ = written.error();
  }
}

Status SnapshotFolder::load_snapshot() {
  auto sealed = read_single_blob(store_, kReadSnapshot);
  if (!sealed) return fail(sealed.error());
  if (!*sealed) return store_failure("query returned no rows");
  return load_snapshot_from(std::move(**sealed));
}

Status SnapshotFolder::load_snapshot_from(Bytes sealed) {
  auto opened = open_record(store_.key(), sealed);
  if (!opened) return fail(opened.error());
  snapshot_ = std::move(*opened);
  stored_bytes_ = std::move(sealed);
  return ok();
}

Status SnapshotFolder::write_batch(const std::vector<Operation>& batch) {
  Status written = write_batch_once(batch);
  // After a failure the snapshot in memory may hold folds the file does not: read it again.
  if (!written) snapshot_.reset();
  return written;
}

Status SnapshotFolder::write_batch_once(const std::vector<Operation>& batch) {
  if (!snapshot_) {
    if (auto loaded = load_snapshot(); !loaded) return loaded;
  }
  // Folding and sealing happen before the transaction, so other connections wait only for
  // the writes themselves.
  for (const Operation& operation : batch) apply_operation(*snapshot_, operation);
  auto sealed = seal_record(store_, *snapshot_);
  if (!sealed) return fail(sealed.error());

  auto transaction = SqliteTransaction::begin(store_.connection());
  if (!transaction) return store_failure(transaction.error());
  // Removing the rows first takes the write lock, so the snapshot read below cannot be
  // replaced by another connection before this batch is written over it.
  for (const Operation& operation : batch) {
    auto removed = execute_statement(store_, "DELETE FROM outbox WHERE id=?1",
                                     {std::string_view(operation.id)});
    if (!removed) return fail(removed.error());
  }
  auto sealed_now = read_single_blob(store_, kReadSnapshot);
  if (!sealed_now) return fail(sealed_now.error());
  if (!*sealed_now) return store_failure("query returned no rows");
  if (**sealed_now != stored_bytes_) {
    // Another connection stored a fresh record (a fetch) since this run last read or wrote:
    // the batch is folded into that one.
    if (auto loaded = load_snapshot_from(std::move(**sealed_now)); !loaded) return loaded;
    for (const Operation& operation : batch) apply_operation(*snapshot_, operation);
    sealed = seal_record(store_, *snapshot_);
    if (!sealed) return fail(sealed.error());
  }
  if (auto w = execute_statement(store_, "UPDATE snapshot SET data=?1 WHERE id=1", {ByteView(*sealed)});
      !w) {
    return fail(w.error());
  }
  if (auto w = clear_sync_error(store_); !w) return w;
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  stored_bytes_ = std::move(*sealed);
  return ok();
}

}  // namespace tambolin
