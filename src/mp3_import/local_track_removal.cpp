/*
 * Takes an imported track out of the library in two steps, a queued operation that changes the
 * home view and a mark on the track's store row, both under the import guard. The checks come
 * first: the id's form, the session, the guard, then the view's list. The view returned is the one
 * the queue step produced; the copy on disk is not touched here.
 */
#include "mp3_import/local_track_removal.h"

#include "library/import_lock.h"
#include "library/local_id.h"
#include "workspace/home_view.h"
#include "workspace/queue_operation.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

constexpr const char* kImportRunning = "Espera a que termine la importación.";
constexpr const char* kNotInLibrary = "La pista ya no está en tu biblioteca.";

// Reads the view without assuming its shape: a missing list, or an entry without a text id, counts
// as no match instead of throwing.
bool lists_imported_track(const Json& view, const std::string& item_id) {
  if (!view.is_object()) return false;
  const auto imported = view.find("imported_tracks");
  if (imported == view.end() || !imported->is_array()) return false;
  for (const Json& track : *imported) {
    if (!track.is_object()) continue;
    const auto id = track.find("id");
    if (id != track.end() && id->is_string() && id->get_ref<const std::string&>() == item_id) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<Json> delete_local_track(AppHandle& app, Session& session, const std::string& item_id) {
  if (!is_local_id(item_id)) return fail(kInvalidTrack);
  auto account = current_session(session);
  if (!account) return fail(account.error());
  // Never waits, and held to the end: a removal must not overlap an import, nor wait behind
  // one. An import of another copy of the program on this account counts the same.
  auto guard = try_take_import_guard(app, account->email);
  if (!guard) return fail(guard.error());
  // An error above means that taking the guard failed; an empty value here means that somebody
  // else holds it.
  if (!*guard) return fail(kImportRunning);
  auto view = require_local_home(app, session, *account);
  if (!view) return fail(view.error());
  if (!lists_imported_track(*view, item_id)) return fail(kNotInLibrary);

  // Goes before the mark: if queuing fails, the row is still live and the track's plays are still
  // accepted.
  auto home = queue_operation(app, session, *account, "delete_import", "",
                              Json{{"item_id", item_id}});
  if (!home) return fail(home.error());
  auto store = open_workspace(app, *account);
  if (!store) return fail(store.error());
  if (auto marked = mark_local_file_deleted(*store, item_id); !marked) {
    return fail(marked.error());
  }
  return Json{{"ok", true}, {"home", std::move(*home)}};
}

}  // namespace tambolin
