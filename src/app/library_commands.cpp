#include "app/library_commands.h"

#include "core/prewritten_json.h"
#include "workspace/discard_change.h"
#include "workspace/home_loading.h"
#include "workspace/notices_and_balance.h"
#include "workspace/pad_assignment.h"
#include "workspace/play_event_upload.h"
#include "workspace/playlist_edits.h"
#include "workspace/sync_engine.h"
#include "workspace/view_cache.h"

namespace tambolin {
namespace {

Result<Json> written(const Result<EditAnswer>& edit) {
  if (!edit) return fail(edit.error());
  return prewritten_json(edit->to_text());
}

}  // namespace

void register_library_commands(CommandBodies& bodies) {
  bodies.set("load_home", [](AppHandle& app, Session& session, const DecodedArgs&) -> Result<Json> {
    auto view = load_home_view_shared(app, session);
    if (!view) return fail(view.error());
    return prewritten_json(cached_view_text(*view));
  });
  bodies.set("sync_workspace", [](AppHandle& app, Session& session, const DecodedArgs& args) -> Result<Json> {
    // Only the boolean true asks for a retry; absent and null do not.
    auto view = sync_outbox_shared(app, session, args.optional_flag("retry").value_or(false));
    if (!view) return fail(view.error());
    return prewritten_json(cached_view_text(*view));
  });
  bodies.set("discard_sync_change", [](AppHandle& app, Session& session, const DecodedArgs&) {
    return discard_sync_change(app, session);
  });
  // The edits answer their text written beforehand: the view's unchanged parts keep theirs.
  bodies.set("create_playlist", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return written(create_playlist_edit(
        app, session, args.text("name"), args.optional_text_list("itemIds").value_or(std::vector<std::string>{})));
  });
  bodies.set("update_playlist", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return written(update_playlist_edit(app, session, args.text("playlistId"), args.text("action"),
                                        args.text_list("itemIds")));
  });
  bodies.set("manage_playlist", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return written(manage_playlist_edit(app, session, args.text("playlistId"), args.text("action"),
                                        args.optional_text("name").value_or(std::string{})));
  });
  bodies.set("assign_pad", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return assign_pad(app, session, args.text("playlistId"), args.small_count("slot"),
                      args.text("itemId"));
  });
  bodies.set("load_notices", [](AppHandle& app, Session& session, const DecodedArgs&) {
    return load_notices(app, session);
  });
  bodies.set("load_balance", [](AppHandle& app, Session& session, const DecodedArgs&) {
    return load_balance(app, session);
  });
  bodies.set("sync_local_plays", [](AppHandle& app, Session& session, const DecodedArgs&) {
    return sync_local_plays(app, session);
  });
}

}  // namespace tambolin
