#include "workspace/workspace_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/sha256.h"
#include "platform/private_folders.h"
#include "workspace/sealed_record.h"
#include "workspace/store_texts.h"

namespace tambolin {
namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS snapshot (id "
    "INTEGER PRIMARY KEY CHECK(id=1), data BLOB NOT NULL); CREATE TABLE IF NOT EXISTS outbox (seq "
    "INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT NULL, data BLOB NOT NULL, blocked "
    "INTEGER NOT NULL DEFAULT 0); CREATE TABLE IF NOT EXISTS local_files (id TEXT PRIMARY KEY, "
    "data BLOB NOT NULL, deleted INTEGER NOT NULL DEFAULT 0); CREATE TABLE IF NOT EXISTS "
    "play_events (id TEXT PRIMARY KEY, data BLOB NOT NULL); CREATE TABLE IF NOT EXISTS "
    "local_play_counts (id TEXT PRIMARY KEY, count INTEGER NOT NULL DEFAULT 0); CREATE TABLE IF "
    "NOT EXISTS sync_error (id INTEGER PRIMARY KEY CHECK(id=1), data BLOB NOT NULL); CREATE TABLE "
    "IF NOT EXISTS acknowledged (seq INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL);";

constexpr std::chrono::milliseconds kBusyTimeout{5000};

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    const std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// The store is made private before SQLite first opens it, and SQLite gives its WAL files the
// rights of the store, so none of them exists with wider rights. Files an older open left with
// wider rights are narrowed as well. All of it by name, without opening any of the files: this
// process may hold connections to them (the view cache keeps one), and closing a descriptor of
// a file drops every POSIX lock the process holds on it, SQLite's included; another copy of the
// program would then rebuild the WAL index under those connections. A link is never followed
// (SQLite is told the same).
void make_store_files_private(const std::filesystem::path& file) {
  // Creates the file without opening it; an existing name, a link included, is left as it is.
  ::mknod(file.c_str(), S_IFREG | 0600, 0);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path companion = file;
    companion += suffix;
    // Without following a link: the system library does it through an O_PATH descriptor,
    // whose close drops no lock.
    ::fchmodat(AT_FDCWD, companion.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
  }
}

}  // namespace

std::filesystem::path workspace_file_name(const std::string& email) {
  return sha256_hex(email) + ".sqlite";
}

Result<std::filesystem::path> workspace_path(const AppHandle& app, const SignedInSession& session) {
  auto data_folder = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!data_folder) return fail(kNoLocalFolder);
  const auto folder = *data_folder / "workspace";
  // The data folder itself is made private too when this is the first file kept in it.
  for (const auto& level : {*data_folder, folder}) {
    if (auto ready = prepare_private_folder(level, kCannotCreateWorkspaceFolder); !ready) {
      return fail(ready.error());
    }
  }
  return folder / workspace_file_name(session.email);
}

namespace {

Result<std::filesystem::path> lock_path_beside_store(const AppHandle& app, const SignedInSession& session,
                                                     std::string_view suffix) {
  auto file = workspace_path(app, session);
  if (!file) return fail(file.error());
  return file->parent_path() / (sha256_hex(session.email) + std::string(suffix));
}

}  // namespace

Result<std::filesystem::path> workspace_sync_lock_path(const AppHandle& app, const SignedInSession& session) {
  return lock_path_beside_store(app, session, ".sync.lock");
}

Result<std::filesystem::path> play_upload_lock_path(const AppHandle& app, const SignedInSession& session) {
  return lock_path_beside_store(app, session, ".plays.lock");
}

Result<WorkspaceStore> open_workspace(const AppHandle& app, const SignedInSession& session) {
  auto file = workspace_path(app, session);
  if (!file) return fail(file.error());
  return open_workspace_store(*file, session.key);
}

Result<std::int64_t> data_version(WorkspaceStore& store) {
  auto statement = store.connection().statement("PRAGMA data_version");
  if (!statement) return store_failure(statement.error());
  auto stepped = (*statement)->step();
  if (!stepped) return store_failure(stepped.error());
  if (*stepped == StepOutcome::done) return store_failure("PRAGMA data_version returned no row");
  return (*statement)->column_int(0);
}

Result<WorkspaceStore> open_workspace_store(const std::filesystem::path& file, const Key& key) {
  const std::string utf8_path = file.string();
  if (utf8_path.find('\0') != std::string::npos || !is_valid_utf8(utf8_path)) {
    return store_failure("the store path is not valid Unicode text");
  }
  make_store_files_private(file);
  auto connection = SqliteConnection::open(utf8_path, SqliteConnection::kOpenFlags);
  if (!connection) return store_failure(connection.error());
  if (auto timeout = connection->set_busy_timeout(kBusyTimeout); !timeout) {
    return store_failure(timeout.error());
  }
  if (auto schema = connection->execute_batch(kSchema); !schema) {
    return store_failure(schema.error());
  }
  return WorkspaceStore(key, std::move(*connection));
}

Result<Bytes> seal_record(const WorkspaceStore& store, const Json& value) {
  return seal_json(store.key(), value);
}

Result<Bytes> read_data_column(const SqliteStatement& statement, int index) {
  const ColumnType type = statement.column_type(index);
  if (type != ColumnType::blob) {
    return store_failure("invalid column type " + std::string(column_type_name(type)) +
                         " at index " + std::to_string(index) + ", name " +
                         statement.column_name(index) + "; expected BLOB");
  }
  return statement.column_blob(index);
}

Result<std::optional<Bytes>> read_single_blob(WorkspaceStore& store, std::string_view sql) {
  auto statement = store.connection().statement(sql);
  if (!statement) return store_failure(statement.error());
  auto stepped = (*statement)->step();
  if (!stepped) return store_failure(stepped.error());
  if (*stepped == StepOutcome::done) return std::optional<Bytes>{};
  auto data = read_data_column(**statement, 0);
  if (!data) return fail(data.error());
  return std::optional<Bytes>(std::move(*data));
}

}  // namespace tambolin
