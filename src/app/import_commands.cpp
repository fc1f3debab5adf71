#include "app/import_commands.h"

#include "mp3_import/local_plays.h"
#include "mp3_import/local_track_removal.h"
#include "mp3_import/mp3_import_job.h"

namespace tambolin {

void register_import_commands(CommandBodies& bodies) {
  // Runs as a task: the dialog and the copies block its pool thread, not the window's.
  bodies.set("import_local_tracks", [](AppHandle& app, Session& session, const DecodedArgs&) {
    return import_local_tracks(app, session);
  });
  bodies.set("record_local_play", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return record_local_play(app, session, args.text("itemId"));
  });
  bodies.set("delete_local_track", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return delete_local_track(app, session, args.text("itemId"));
  });
}

}  // namespace tambolin
