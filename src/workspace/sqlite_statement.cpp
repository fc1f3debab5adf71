/*
 * Wraps one prepared statement and turns SQLite's codes into results. The order of use is prepare,
 * bind, step while reading the columns after each row, then reset before the next run. Column
 * values are copied out, so they stay valid after a later step or reset. A moved-from statement
 * holds null, which finalizing and reset() accept as nothing to do.
 */
#include "workspace/sqlite_statement.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace tambolin {

SqliteResult<SqliteStatement> SqliteStatement::prepare(sqlite3* db, std::string_view sql) {
  // The length goes to SQLite as an int. A larger size could turn negative in the cast, and SQLite
  // would then read on to a terminator that a view need not have.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return sqlite_failure("statement too long");
  }
  sqlite3_stmt* raw = nullptr;
  const int code = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(raw);
    return sqlite_failure(sqlite3_errmsg(db));
  }
  // Empty text or a lone comment prepares without an error but yields no statement.
  if (raw == nullptr) return sqlite_failure("empty statement");
  return SqliteStatement(db, raw);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The statement held so far would leak without this; the self check above keeps a self-move
    // from finalizing the one it goes on using.
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

int SqliteStatement::parameter_count() const { return sqlite3_bind_parameter_count(statement_); }

SqliteStatus SqliteStatement::check_bind(int code) {
  if (code != SQLITE_OK) return sqlite_failure(sqlite3_errmsg(db_));
  return {};
}

SqliteStatus SqliteStatement::bind_blob(int index, ByteView value) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer may go away.
  return check_bind(sqlite3_bind_blob64(statement_, index, value.data(), value.size(),
                                        SQLITE_TRANSIENT));
}

SqliteStatus SqliteStatement::bind_text(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(statement_, index, value.data(), value.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqliteStatus SqliteStatement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(statement_, index));
}

SqliteResult<StepOutcome> SqliteStatement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return StepOutcome::row;
  if (code == SQLITE_DONE) return StepOutcome::done;
  return sqlite_failure(sqlite3_errmsg(db_));
}

// Ask for the type before reading the value: reading it as text or blob may convert it, and SQLite
// leaves the type undefined after a conversion.
ColumnType SqliteStatement::column_type(int index) const {
  switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

std::string SqliteStatement::column_name(int index) const {
  const char* name = sqlite3_column_name(statement_, index);
  return name ? name : "";
}

Bytes SqliteStatement::column_blob(int index) const {
  // The pointer is fetched before the size, because fetching may convert the value and change its
  // length. NULL and an empty blob both come back as empty bytes.
  const void* data = sqlite3_column_blob(statement_, index);
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
  if (data == nullptr || size == 0) return {};
  const auto* first = static_cast<const std::uint8_t*>(data);
  return Bytes(first, first + size);
}

std::string SqliteStatement::column_text(int index) const {
  const unsigned char* data = sqlite3_column_text(statement_, index);
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
  if (data == nullptr) return {};
  // The explicit size keeps zero bytes inside the text. An integer 42 is converted by SQLite and
  // arrives as "42" with size 2.
  return std::string(reinterpret_cast<const char*>(data), size);
}

// NULL and text without a leading number read as 0; only column_type tells them from a stored 0.
std::int64_t SqliteStatement::column_int(int index) const {
  return sqlite3_column_int64(statement_, index);
}

void SqliteStatement::reset() {
  if (statement_ == nullptr) return;
  // This returns the error of the last step again, which step() has already reported, so the code
  // is ignored. Bindings survive a reset and need the separate call below.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

const char* column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::integer: return "INTEGER";
    case ColumnType::real: return "REAL";
    case ColumnType::text: return "TEXT";
    case ColumnType::blob: return "BLOB";
    case ColumnType::null: return "NULL";
  }
  return "NULL";
}

}  // namespace tambolin
