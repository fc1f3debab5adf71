#pragma once
// What the SQLite layer reports when a call fails: the library's own message, untranslated.
// The store turns it into the user's text.
#include <expected>
#include <string>
#include <utility>

namespace tambolin {

struct SqliteError {
  std::string message;
};

template <class T>
using SqliteResult = std::expected<T, SqliteError>;
using SqliteStatus = SqliteResult<void>;

inline std::unexpected<SqliteError> sqlite_failure(std::string message) {
  return std::unexpected<SqliteError>(SqliteError{std::move(message)});
}

}  // namespace tambolin
