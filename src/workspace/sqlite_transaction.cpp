/*
 * Ties a transaction to a scope: unless commit() succeeds, leaving the scope rolls it back.
 */
#include "workspace/sqlite_transaction.h"

#include <utility>

namespace tambolin {

SqliteResult<SqliteTransaction> SqliteTransaction::begin(SqliteConnection& connection) {
  // Deferred takes no lock yet, so a busy database shows up at a later statement.
  if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun) {
    return std::unexpected(begun.error());
  }
  return SqliteTransaction(connection);
}

SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

SqliteTransaction::~SqliteTransaction() {
  // The connection is asked too, because SQLite may already have rolled back after an error, and
  // another ROLLBACK would fail.
  if (connection_ != nullptr && connection_->in_transaction()) {
    // Nothing more can be reported from here; a failed rollback ends with the connection.
    (void)connection_->execute_batch("ROLLBACK");
  }
}

SqliteStatus SqliteTransaction::commit() {
  auto committed = connection_->execute_batch("COMMIT");
  if (committed) connection_ = nullptr;
  return committed;
}

}  // namespace tambolin
