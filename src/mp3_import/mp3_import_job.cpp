/*
 * Runs one import from the file dialog to the updated home view. After the dialog, the job takes
 * the lock of this process and then the account's lock shared with other copies of the program,
 * checks that the session is still the same and sweeps leftovers. Each file then goes through
 * three steps in order: copy in place, row stored, operation queued. `home` carries the view from
 * one file to the next, so each step sees the tracks added before it.
 */
#include "mp3_import/mp3_import_job.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "core/stop_points.h"
#include "mp3_import/import_leftovers.h"
#include "library/import_lock.h"
#include "library/local_availability.h"
#include "mp3_import/mp3_file_import.h"
#include "workspace/home_view.h"
#include "workspace/queue_operation.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

constexpr const char* kImportIncomplete = "No pudimos completar la importación.";
constexpr const char* kTooManyFiles = "Selecciona hasta 50 archivos MP3.";
constexpr const char* kImportUnavailable = "Importación no disponible.";
constexpr const char* kLimitReached = "Alcanzaste el límite de 50 pistas por usuario.";

OpenFilesRequest import_dialog() {
  return OpenFilesRequest{"Importar pistas desde la PC", "Audio MP3", {"mp3"}, true};
}

Json member_or_null(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? Json(nullptr) : *found;
}

// A missing list, or a member that is not an array, counts as no tracks, so callers can take its
// size and walk it without checks.
Json imported_tracks_of(const Json& view) {
  Json tracks = member_or_null(view, "imported_tracks");
  return tracks.is_array() ? tracks : Json::array();
}

// Registers the copy's row, opening the store for this one write.
Status register_import(const AppHandle& app, const SignedInSession& account, const Json& track) {
  auto store = open_workspace(app, account);
  if (!store) return fail(store.error());
  return register_local_file(*store, track);
}

}  // namespace

bool same_track_id(const Json& tracks, const Json& track) {
  if (!tracks.is_array()) return false;
  // A missing id reads as null here and would match an entry without one; the records made by
  // import_mp3_file always carry an id.
  const Json wanted = member_or_null(track, "id");
  for (const Json& element : tracks) {
    if (member_or_null(element, "id") == wanted) return true;
  }
  return false;
}

Result<Json> import_local_tracks_job(AppHandle& app, Session& session, const std::string& email,
                                     const Key& key) {
  if (!app.file_chooser) throw std::logic_error("no file chooser");
  const std::vector<std::filesystem::path> picked = app.file_chooser->choose_files(import_dialog());
  // Closing the dialog without a choice is a success, answered before any lock is taken.
  if (picked.empty()) return Json{{"ok", true}, {"cancelled", true}};
  if (picked.size() > kMaxPickedFiles) return fail(kTooManyFiles);

  // Held to the end of the job, whatever its outcome; an exception from here on breaks it.
  auto hold = import_lock().acquire();
  if (!hold) return fail(kImportUnavailable);
  // Then the same wait for an import of another copy of the program on this account (its
  // leftovers sweep would otherwise take this job's fresh copies for leftovers), or for a
  // purge of removed imports that a start of another copy runs.
  auto across_copies = take_account_import_lock(app, email, LockFile::Wait::no);
  if (across_copies && across_copies->busy) {
    TAMBOLIN_STOP_POINT("import: waiting for another copy");
    across_copies = take_account_import_lock(app, email, LockFile::Wait::yes);
  }
  if (!across_copies) return fail(across_copies.error());

  auto account = current_session(session);
  if (!account) return fail(account.error());
  // The dialog and both waits can last long, and another account may have signed in meanwhile. A
  // new token or view within the same account passes.
  if (account->email != email || account->key != key) return fail(kSessionChanged);
  // Runs under both locks and before the first copy, so a `.part` found now cannot belong to an
  // import that is still running.
  remove_import_leftovers(app, *account);

  auto view = require_local_home(app, session, *account);
  if (!view) return fail(view.error());
  Json home = std::move(*view);

  Json errors = Json::array();
  std::uint64_t imported = 0;
  for (const auto& path : picked) {
    // Read again for each file, so the limit counts the tracks added in this run: with one place
    // left, the first new file takes it and the next one ends the loop with a single message,
    // whatever files remain.
    const Json known = imported_tracks_of(home);
    if (known.size() >= kMaxImportedTracks) {
      errors.push_back(kLimitReached);
      break;
    }
    auto track = import_mp3_file(app, *account, path);
    // A file that cannot be imported costs only itself: its name and reason go to `errors` and the
    // loop goes on. A failure to store the row or to queue the operation ends the whole job
    // instead.
    if (!track) {
      errors.push_back(file_name_text(path) + ": " + track.error());
      continue;
    }
    // Stored before the operation is queued, so a track that enters the library already has its
    // row. A stop before this line leaves a copy without a row, which the next sweep removes.
    if (auto registered = register_import(app, *account, *track); !registered) {
      return fail(registered.error());
    }
    const std::string id = track->at("id").get<std::string>();
    TAMBOLIN_STOP_POINT("import: row stored", id);
    // Compares with the list from before this file, which also catches the same content picked
    // twice in one run. Such a file adds nothing to `imported`.
    if (same_track_id(known, *track)) {
      // Already among the imported tracks: only its availability may have changed.
      apply_local_availability(app, *account, home);
      continue;
    }
    auto queued = queue_operation(app, session, *account, "import", "",
                                  Json{{"tracks", Json::array({*track})}});
    if (!queued) return fail(queued.error());
    TAMBOLIN_STOP_POINT("import: queued", id);
    home = std::move(*queued);
    ++imported;
  }
  // "ok" is true even when no file was imported; the caller has to look at the count and the
  // errors.
  return Json{{"ok", true}, {"home", std::move(home)}, {"imported_count", imported},
              {"errors", std::move(errors)}};
}

Result<Json> import_local_tracks(AppHandle& app, Session& session) {
  auto account = current_session(session);
  if (!account) return fail(account.error());
  // Only a check, so that the dialog does not open when there is no home view to add to. The job
  // reads the view again once it holds the locks.
  if (auto home = require_local_home(app, session, *account); !home) return fail(home.error());
  try {
    return import_local_tracks_job(app, session, account->email, account->key);
  } catch (...) {
    // Turns an exception into an ordinary error text. By then unwinding has released the locks,
    // and one thrown while the import lock was held leaves it broken, so later imports in this
    // process are refused.
    return fail(kImportIncomplete);
  }
}

}  // namespace tambolin
