#pragma once
// The prepared statements of one connection, kept for reuse: a statement that an operation
// runs many times (a delete per id) is prepared once.
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "workspace/sqlite_statement.h"

namespace tambolin {

class SqliteStatementCache;

// A statement borrowed from the cache. When it goes, the statement is reset, its values
// unbound, and it returns to the cache.
class CachedStatement {
 public:
  CachedStatement(SqliteStatementCache& cache, std::string sql, SqliteStatement statement)
      : cache_(&cache), sql_(std::move(sql)), statement_(std::move(statement)) {}
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  SqliteStatement& operator*() { return *statement_; }
  SqliteStatement* operator->() { return &*statement_; }

 private:
  SqliteStatementCache* cache_;  // not owned; the connection keeps it at a fixed address
  std::string sql_;
  std::optional<SqliteStatement> statement_;
};

class SqliteStatementCache {
 public:
  static constexpr std::size_t kCapacity = 16;

  explicit SqliteStatementCache(sqlite3* db) : db_(db) {}
  SqliteStatementCache(const SqliteStatementCache&) = delete;
  SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

  // The cached statement for this text, or a newly prepared one.
  SqliteResult<CachedStatement> take(std::string_view sql);
  std::size_t size() const { return entries_.size(); }

 private:
  friend class CachedStatement;
  void give_back(std::string sql, SqliteStatement statement);

  sqlite3* db_;  // not owned
  // Most recently used first; the last entry is dropped when the cache is full.
  std::list<std::pair<std::string, SqliteStatement>> entries_;
};

}  // namespace tambolin
