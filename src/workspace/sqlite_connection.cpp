/*
 * Owns a SQLite handle and runs SQL on it in two ways: whole texts through sqlite3_exec, and
 * single statements borrowed from the connection's cache. Failures carry SQLite's message, read
 * before another call on the handle can replace it. Borrowed statements return to the cache when
 * they end, so the connection must outlive them.
 */
#include "workspace/sqlite_connection.h"

#include <sqlite3.h>

#include <limits>
#include <string>

namespace tambolin {

// The header gives the flags as a plain number, without sqlite3.h; the build stops here if that
// number and SQLite's names disagree.
static_assert(SqliteConnection::kOpenFlags == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                               SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW));

void SqliteConnection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

SqliteConnection::SqliteConnection(std::unique_ptr<sqlite3, Closer> db)
    : db_(std::move(db)), cache_(std::make_unique<SqliteStatementCache>(db_.get())) {}

SqliteResult<SqliteConnection> SqliteConnection::open(const std::string& utf8_path, int flags) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(utf8_path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when the open fails, and it must still be closed:
  // taking ownership before the check covers both paths.
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (code != SQLITE_OK) {
    return sqlite_failure(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(code));
  }
  // Extended codes make the messages of constraint and I/O failures precise.
  sqlite3_extended_result_codes(raw, 1);
  return SqliteConnection(std::move(db));
}

SqliteStatus SqliteConnection::set_busy_timeout(std::chrono::milliseconds limit) {
  // A longer limit is cut to the largest int instead of wrapping in the cast.
  const auto ms = limit.count() > std::numeric_limits<int>::max()
                      ? std::numeric_limits<int>::max()
                      : static_cast<int>(limit.count());
  if (sqlite3_busy_timeout(db_.get(), ms) != SQLITE_OK) {
    return sqlite_failure(sqlite3_errmsg(db_.get()));
  }
  return {};
}

SqliteStatus SqliteConnection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated text; the batches are fixed texts of the program.
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    // Copied into a string first, because the next call frees SQLite's buffer.
    std::string reason = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return sqlite_failure(std::move(reason));
  }
  return {};
}

SqliteResult<CachedStatement> SqliteConnection::statement(std::string_view sql) {
  return cache_->take(sql);
}

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_.get()); }

// Autocommit is off from BEGIN until COMMIT or ROLLBACK, including a rollback SQLite does by
// itself after some errors.
bool SqliteConnection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

}  // namespace tambolin
