/*
 * Binds and runs the store's SQL on the connection that the WorkspaceStore holds. A statement with
 * values passes through prepare_bound, which checks and binds them before execute_statement steps
 * it; a batch goes straight to the connection. SQLite errors leave here already worded by
 * store_failure.
 */
#include "workspace/store_statement.h"

#include <string>

#include "workspace/store_texts.h"

namespace tambolin {

Result<CachedStatement> prepare_bound(WorkspaceStore& store, std::string_view sql,
                                      std::initializer_list<SqlValue> values) {
  auto statement = store.connection().statement(sql);
  if (!statement) return store_failure(statement.error());
  const int expected = (*statement)->parameter_count();
  // SQLite reads an unbound parameter as NULL, so a list that is too short must fail here, before
  // it can write a null.
  if (static_cast<std::size_t>(expected) != values.size()) {
    return store_failure("wrong number of parameters: the statement takes " +
                         std::to_string(expected) + ", " + std::to_string(values.size()) +
                         " given");
  }
  // SQLite counts parameters from 1: the first value fills ?1.
  int index = 1;
  for (const SqlValue& value : values) {
    SqliteStatus bound;
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      bound = (*statement)->bind_text(index, *text);
    } else if (const auto* bytes = std::get_if<ByteView>(&value)) {
      bound = (*statement)->bind_blob(index, *bytes);
    } else {
      bound = (*statement)->bind_null(index);
    }
    if (!bound) return store_failure(bound.error());
    ++index;
  }
  return std::move(*statement);
}

Result<std::int64_t> execute_statement(WorkspaceStore& store, std::string_view sql,
                                       std::initializer_list<SqlValue> values) {
  auto statement = prepare_bound(store, sql, values);
  // Passed on with plain fail: the text has its prefix already.
  if (!statement) return fail(statement.error());
  // One step completes an INSERT, UPDATE or DELETE. An INSERT OR IGNORE that meets a stored id
  // then answers 0, which queue_cached_operation takes as already queued.
  auto stepped = (*statement)->step();
  if (!stepped) return store_failure(stepped.error());
  // A statement meant to write that yields a row is still finished: the rows are ignored.
  return store.connection().changes();
}

Status execute_store_batch(WorkspaceStore& store, std::string_view sql) {
  if (auto done = store.connection().execute_batch(sql); !done) return store_failure(done.error());
  return ok();
}

}  // namespace tambolin
