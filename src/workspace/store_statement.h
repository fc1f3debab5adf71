#pragma once
// Running the store's fixed statements with positional values ("?1", "?2", ...).
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <variant>

#include "core/bytes.h"
#include "core/result.h"
#include "workspace/workspace_store.h"

namespace tambolin {

struct SqlNull {};
using SqlValue = std::variant<SqlNull, std::string_view, ByteView>;

// The cached statement with the values bound; the count of values must match the statement's.
Result<CachedStatement> prepare_bound(WorkspaceStore& store, std::string_view sql,
                                      std::initializer_list<SqlValue> values);

// Runs a statement that returns no rows; answers the number of rows it changed.
Result<std::int64_t> execute_statement(WorkspaceStore& store, std::string_view sql,
                                       std::initializer_list<SqlValue> values);

// Runs a batch of statements, each on its own.
Status execute_store_batch(WorkspaceStore& store, std::string_view sql);

}  // namespace tambolin
