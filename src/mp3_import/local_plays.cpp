/*
 * Turns one start of an imported track into a play event: the id's form is checked, the session
 * gives the account, and the account's store gives both the row that describes the track and the
 * place where the event is kept.
 */
#include "mp3_import/local_plays.h"

#include "library/local_id.h"
#include "core/uuid.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

constexpr const char* kInvalidLocalTrack = "Pista local inválida.";
constexpr const char* kNotRegistered = "Archivo local no registrado.";

Json member_or_null(const Json& record, const char* name) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(name);
  return found == record.end() ? Json(nullptr) : *found;
}

}  // namespace

std::uint64_t unix_milliseconds(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // Tested before the cast, as a negative count would wrap to a huge unsigned number. The cast to
  // milliseconds then drops the rest: 1.9996 s gives 1999.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

Result<Json> record_local_play(AppHandle& app, Session& session, const std::string& item_id,
                               std::chrono::system_clock::time_point now) {
  if (!is_local_id(item_id)) return fail(kInvalidLocalTrack);
  auto account = current_session(session);
  if (!account) return fail(account.error());
  auto store = open_workspace(app, *account);
  if (!store) return fail(store.error());
  auto rows = list_local_files(*store);
  if (!rows) return fail(rows.error());

  // Points into `rows`, which must stay alive until the event is built.
  const LocalFileRecord* live = nullptr;
  for (const auto& row : *rows) {
    // A row marked deleted does not match, so a removed track counts no more plays even while its
    // copy is still on disk.
    if (row.id == item_id && !row.deleted) {
      live = &row;
      break;
    }
  }
  if (live == nullptr) return fail(kNotRegistered);

  // The event carries its own copy of the names, null where the row has none, and a new id each
  // time, so two plays of one track stay two events.
  const Json event{{"event_id", new_uuid_v4()},
                   {"item_id", item_id},
                   {"occurred_at_ms", unix_milliseconds(now)},
                   {"title", member_or_null(live->data, "title")},
                   {"artist", member_or_null(live->data, "artist")},
                   {"original_filename", member_or_null(live->data, "original_filename")}};
  if (auto stored = record_play_event(*store, event); !stored) return fail(stored.error());
  return Json(nullptr);
}

}  // namespace tambolin
