#include "app/offline_commands.h"

#include "offline_library/offline_status.h"
#include "offline_library/playlist_download.h"

namespace tambolin {

void register_offline_commands(CommandBodies& bodies) {
  bodies.set("offline_status", [](AppHandle& app, Session& session, const DecodedArgs& args) -> Result<Json> {
    const auto signed_in = current_session(session);
    if (!signed_in) return fail(signed_in.error());
    const auto status = playlist_offline_status(app, *signed_in, args.text("playlistId"));
    if (!status) return fail(status.error());
    return Json(*status);
  });
  // The download is blocking work. It runs inline on the task's own thread, which belongs to
  // the runtime's pool, and waits there for its one or two worker threads.
  bodies.set("download_playlist", [](AppHandle& app, Session& session, const DecodedArgs& args) -> Result<Json> {
    const auto signed_in = current_session(session);
    if (!signed_in) return fail(signed_in.error());
    try {
      const auto result = run_playlist_download(app, *signed_in, args.text("playlistId"));
      if (!result) return fail(result.error());
      return result->to_json();
    } catch (...) {
      return fail(kDownloadBrokeOff);
    }
  });
  bodies.set("remove_offline_playlist", [](AppHandle& app, Session& session, const DecodedArgs& args) -> Result<Json> {
    const auto signed_in = current_session(session);
    if (!signed_in) return fail(signed_in.error());
    const auto removed = remove_offline_copy(app, *signed_in, args.text("playlistId"));
    if (!removed) return fail(removed.error());
    return Json(nullptr);
  });
}

}  // namespace tambolin
