#pragma once
// One prepared SQLite statement, owned and finalized by this object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "workspace/sqlite_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tambolin {

enum class StepOutcome { row, done };

// The storage class of a column value in the current row.
enum class ColumnType { integer, real, text, blob, null };

class SqliteStatement {
 public:
  static SqliteResult<SqliteStatement> prepare(sqlite3* db, std::string_view sql);

  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  int parameter_count() const;

  // Positional parameters, numbered from 1 as in "?1".
  SqliteStatus bind_blob(int index, ByteView value);
  SqliteStatus bind_text(int index, std::string_view value);
  SqliteStatus bind_null(int index);

  SqliteResult<StepOutcome> step();

  ColumnType column_type(int index) const;
  std::string column_name(int index) const;
  Bytes column_blob(int index) const;
  std::string column_text(int index) const;
  std::int64_t column_int(int index) const;

  // Makes the statement ready to run again, without bound values.
  void reset();

 private:
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  SqliteStatus check_bind(int code);

  sqlite3* db_ = nullptr;             // not owned: the connection outlives its statements
  sqlite3_stmt* statement_ = nullptr;  // owned
};

const char* column_type_name(ColumnType type);

}  // namespace tambolin
