#pragma once
// The per-account workspace store: one SQLite file in the folder `workspace`, opened for one
// operation and closed at its end.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "account/session.h"
#include "core/bytes.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "workspace/sqlite_connection.h"

namespace tambolin {

class WorkspaceStore {
 public:
  WorkspaceStore(const Key& key, SqliteConnection connection)
      : key_(key), connection_(std::move(connection)) {}
  WorkspaceStore(WorkspaceStore&&) noexcept = default;
  WorkspaceStore& operator=(WorkspaceStore&&) noexcept = default;
  WorkspaceStore(const WorkspaceStore&) = delete;
  WorkspaceStore& operator=(const WorkspaceStore&) = delete;
  ~WorkspaceStore() = default;

  const Key& key() const { return key_; }
  SqliteConnection& connection() { return connection_; }

 private:
  Key key_;
  SqliteConnection connection_;
};

// The store file of an account: workspace/<sha256 of the e-mail>.sqlite.
std::filesystem::path workspace_file_name(const std::string& email);

// The account's store file in the application data folder, whose folders are created here.
Result<std::filesystem::path> workspace_path(const AppHandle& app, const SignedInSession& session);

// The lock file beside the account's store that a sync run holds, so that runs of two copies
// of the program on the account never overlap: workspace/<sha256 of the e-mail>.sync.lock.
// Never the store file itself, whose locks are SQLite's.
Result<std::filesystem::path> workspace_sync_lock_path(const AppHandle& app, const SignedInSession& session);

// The same for an upload of play events: workspace/<sha256 of the e-mail>.plays.lock.
Result<std::filesystem::path> play_upload_lock_path(const AppHandle& app, const SignedInSession& session);

// Opens (creating when missing) the account's store in the application data folder.
Result<WorkspaceStore> open_workspace(const AppHandle& app, const SignedInSession& session);

// Opens the store file, sets the connection up and completes the schema.
Result<WorkspaceStore> open_workspace_store(const std::filesystem::path& file, const Key& key);

// SQLite's `PRAGMA data_version` on this connection: it changes exactly when another connection
// (of this process or another) has committed since the last read.
Result<std::int64_t> data_version(WorkspaceStore& store);

Result<Bytes> seal_record(const WorkspaceStore& store, const Json& value);

// Column 0 of the first row of a statement without parameters, read as a BLOB; nullopt when
// the statement yields no row.
Result<std::optional<Bytes>> read_single_blob(WorkspaceStore& store, std::string_view sql);

// The bytes of a `data` column of the current row; any storage class but BLOB is a failure.
Result<Bytes> read_data_column(const SqliteStatement& statement, int index);

}  // namespace tambolin
