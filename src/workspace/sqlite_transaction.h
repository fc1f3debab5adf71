#pragma once
// An explicit transaction: "BEGIN DEFERRED" on start, "COMMIT" on request, and "ROLLBACK"
// whenever it ends any other way while the connection is still inside it.
#include "workspace/sqlite_connection.h"

namespace tambolin {

class SqliteTransaction {
 public:
  static SqliteResult<SqliteTransaction> begin(SqliteConnection& connection);

  SqliteTransaction(SqliteTransaction&& other) noexcept;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction();

  // Commits; when the commit fails the destructor still rolls back.
  SqliteStatus commit();

 private:
  explicit SqliteTransaction(SqliteConnection& connection) : connection_(&connection) {}
  SqliteConnection* connection_;  // not owned; null once finished or moved from
};

}  // namespace tambolin
