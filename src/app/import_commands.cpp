#include "app/import_commands.h"

#include "mp3_import/local_plays.h"
#include "platform/memory_release.h"
#include "mp3_import/local_track_removal.h"
#include "mp3_import/mp3_import_job.h"

namespace tambolin {

void register_import_commands(CommandBodies& bodies) {
  // Runs as a task: the dialog and the copies block its pool thread, not the window's.
  // Their views are kept aside: the page is sent only what changed.
  bodies.set("import_local_tracks", [](AppHandle& app, Session& session, const DecodedArgs&) -> Result<CommandValue> {
    auto answer = import_local_tracks(app, session);
    if (!answer) return fail(answer.error());
    CommandValue value = CommandValue::with_home_aside(std::move(*answer));
    release_free_memory();  // the import may have built the library anew
    return value;
  });
  bodies.set("record_local_play", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return record_local_play(app, session, args.text("itemId"));
  });
  bodies.set("delete_local_track", [](AppHandle& app, Session& session, const DecodedArgs& args) -> Result<CommandValue> {
    auto answer = delete_local_track(app, session, args.text("itemId"));
    if (!answer) return fail(answer.error());
    return CommandValue::with_home_aside(std::move(*answer));
  });
}

}  // namespace tambolin
