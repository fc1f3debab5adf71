#pragma once
// One SQLite connection, closed by this object. Not shared between threads: it is opened
// without SQLite's own per-connection mutex.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "workspace/sqlite_error.h"
#include "workspace/sqlite_statement_cache.h"

struct sqlite3;

namespace tambolin {

class SqliteConnection {
 public:
  // Read-write, created when missing, URI names allowed, no per-connection mutex, and never
  // through a link (SQLITE_OPEN_NOFOLLOW).
  static constexpr int kOpenFlags = 0x01008046;

  static SqliteResult<SqliteConnection> open(const std::string& utf8_path, int flags);

  SqliteConnection(SqliteConnection&&) noexcept = default;
  SqliteConnection& operator=(SqliteConnection&&) noexcept = default;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection() = default;

  SqliteStatus set_busy_timeout(std::chrono::milliseconds limit);

  // Runs every statement of the text in turn, each on its own; rows are ignored.
  SqliteStatus execute_batch(std::string_view sql);

  // A prepared statement through the connection's cache.
  SqliteResult<CachedStatement> statement(std::string_view sql);

  // How many prepared statements wait in the cache.
  std::size_t cached_statements() const { return cache_->size(); }

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True while an explicit transaction is open.
  bool in_transaction() const;

  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit SqliteConnection(std::unique_ptr<sqlite3, Closer> db);

  // Declared before the cache so that the statements are finalized before the close.
  std::unique_ptr<sqlite3, Closer> db_;
  // On the heap so that borrowed statements find it after the connection moves.
  std::unique_ptr<SqliteStatementCache> cache_;
};

}  // namespace tambolin
