/*
 * Keeps the rows of imported tracks: an id, the track's sealed JSON and a deleted mark. Removal
 * here only sets the mark, so the list includes marked rows, and registering the same id again
 * makes its row live.
 */
#include "workspace/sealed_record.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"

namespace tambolin {

Status register_local_file(WorkspaceStore& store, const Json& track) {
  if (!track.is_object()) return fail(kInvalidTrack);
  const auto id = track.find("id");
  const std::string* id_text = id == track.end() ? nullptr : id->get_ptr<const std::string*>();
  // get_ptr gives null for a value that is not a text, so a track whose id is the number 7 is
  // refused like one without an id.
  if (id_text == nullptr) return fail(kInvalidTrack);
  auto sealed = seal_record(store, track);
  if (!sealed) return fail(sealed.error());
  auto written = execute_statement(
      store,
      "INSERT INTO local_files(id,data,deleted) VALUES(?1,?2,0) ON CONFLICT(id) DO UPDATE SET "
      "data=excluded.data,deleted=0",
      {std::string_view(*id_text), ByteView(*sealed)});
  if (!written) return fail(written.error());
  return ok();
}

Status mark_local_file_deleted(WorkspaceStore& store, const std::string& local_id) {
  // An id without a row updates nothing and still counts as success.
  auto marked = execute_statement(store, "UPDATE local_files SET deleted=1 WHERE id=?1",
                                  {std::string_view(local_id)});
  if (!marked) return fail(marked.error());
  return ok();
}

Result<std::vector<LocalFileRecord>> list_local_files(WorkspaceStore& store) {
  auto statement = prepare_bound(store, "SELECT id,data,deleted FROM local_files", {});
  if (!statement) return fail(statement.error());
  std::vector<LocalFileRecord> records;
  for (;;) {
    auto stepped = (*statement)->step();
    if (!stepped) return store_failure(stepped.error());
    if (*stepped == StepOutcome::done) break;
    auto sealed = read_data_column(**statement, 1);
    if (!sealed) return fail(sealed.error());
    auto data = open_record(store.key(), *sealed);
    // One record that cannot be opened fails the whole list; no partial list is returned.
    if (!data) return fail(data.error());
    records.push_back(LocalFileRecord{(*statement)->column_text(0), std::move(*data),
                                      (*statement)->column_int(2) != 0});
  }
  return records;
}

}  // namespace tambolin
