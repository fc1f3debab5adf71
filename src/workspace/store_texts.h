/*
 * Holds the fixed Spanish failure texts and builds error results from SQLite messages. Fixed texts
 * go to fail as they stand, while both store_failure overloads put the same prefix before the
 * underlying message.
 */
#pragma once
// The workspace store's failure texts, as the user reads them.
#include <string>

#include "core/result.h"
#include "library/local_id.h"
#include "workspace/sqlite_error.h"

namespace tambolin {

inline constexpr const char* kNoLocalFolder = "No pudimos abrir la carpeta local.";
inline constexpr const char* kCannotCreateWorkspaceFolder = "No pudimos guardar el repertorio local.";
// Ends in a colon and a space because the message is appended directly: "disk full" gives "No
// pudimos guardar el repertorio local: disk full".
inline constexpr const char* kStoreFailurePrefix = "No pudimos guardar el repertorio local: ";
inline constexpr const char* kDamagedRecord = "Repertorio local dañado.";
inline constexpr const char* kForeignRecord = "No pudimos abrir el repertorio de esta cuenta.";
inline constexpr const char* kNoLocalHome = "No hay repertorio local.";
inline constexpr const char* kOpenLibraryOnlineFirst = "Abre tu biblioteca con conexión por primera vez.";
inline constexpr const char* kOpenLibraryFirst = "Abre primero tu biblioteca.";

// "No pudimos guardar el repertorio local: " followed by the underlying message.
inline std::string store_failure_text(const std::string& underlying) {
  return kStoreFailurePrefix + underlying;
}
// Give it the bare message; a text that came from store_failure would get the prefix twice.
inline std::unexpected<std::string> store_failure(const std::string& underlying) {
  return fail(store_failure_text(underlying));
}
inline std::unexpected<std::string> store_failure(const SqliteError& error) {
  return store_failure(error.message);
}

}  // namespace tambolin
