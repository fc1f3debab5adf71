/*
 * Lends prepared statements out by SQL text. take() moves the entry out of the list, so one
 * statement never has two borrowers, and the borrower's destructor resets it and puts it back in
 * front. Asking for a text that is already lent out prepares another statement.
 */
#include "workspace/sqlite_statement_cache.h"

namespace tambolin {

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : cache_(other.cache_), sql_(std::move(other.sql_)), statement_(std::move(other.statement_)) {
  // A moved optional stays engaged; the source must no longer give anything back.
  other.statement_.reset();
}

CachedStatement::~CachedStatement() {
  if (!statement_) return;  // moved from
  statement_->reset();
  cache_->give_back(std::move(sql_), std::move(*statement_));
}

SqliteResult<CachedStatement> SqliteStatementCache::take(std::string_view sql) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == sql) {
      CachedStatement found(*this, std::move(it->first), std::move(it->second));
      entries_.erase(it);
      return found;
    }
  }
  auto prepared = SqliteStatement::prepare(db_, sql);
  if (!prepared) return std::unexpected(prepared.error());
  return CachedStatement(*this, std::string(sql), std::move(*prepared));
}

void SqliteStatementCache::give_back(std::string sql, SqliteStatement statement) {
  // With 16 entries waiting, this makes 17, and the loop finalizes the one returned longest ago.
  entries_.emplace_front(std::move(sql), std::move(statement));
  while (entries_.size() > kCapacity) entries_.pop_back();
}

}  // namespace tambolin
