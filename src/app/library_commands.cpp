#include "app/library_commands.h"

#include "platform/memory_release.h"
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

// An edit's answer with its view kept aside, shared with the session: the page is sent only
// what the edit changed.
Result<CommandValue> edit_answer(const Result<EditAnswer>& edit) {
  if (!edit) return fail(edit.error());
  Json answer = Json::object();
  answer["ok"] = true;
  answer["home"] = nullptr;
  if (edit->playlist_id) answer["playlist_id"] = *edit->playlist_id;
  return CommandValue::with_view(std::move(answer), "home", stamped_view(edit->home));
}

// A whole view answered by value (a copy of the published one), kept aside.
Result<CommandValue> view_answer(Result<Json> view) {
  if (!view) return fail(view.error());
  return CommandValue::view(stamped_view(std::move(*view)));
}

// The answer of a task that may have built a library anew (read, fetched, stamped) and freed the
// one before: that memory goes back to the system before the answer leaves.
Result<CommandValue> after_releasing(Result<CommandValue> answer) {
  release_free_memory();
  return answer;
}

}  // namespace

void register_library_commands(CommandBodies& bodies) {
  bodies.set("load_home", [](AppHandle& app, Session& session, const DecodedArgs&) -> Result<CommandValue> {
    auto view = load_home_view_shared(app, session);
    if (!view) return fail(view.error());
    return after_releasing(CommandValue::view(stamped_view(*view)));
  });
  bodies.set("sync_workspace", [](AppHandle& app, Session& session, const DecodedArgs& args) -> Result<CommandValue> {
    // Only the boolean true asks for a retry; absent and null do not.
    auto view = sync_outbox_shared(app, session, args.optional_flag("retry").value_or(false));
    if (!view) return fail(view.error());
    return after_releasing(CommandValue::view(stamped_view(*view)));
  });
  bodies.set("discard_sync_change", [](AppHandle& app, Session& session, const DecodedArgs&) {
    return view_answer(discard_sync_change(app, session));
  });
  bodies.set("create_playlist", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return edit_answer(create_playlist_edit(
        app, session, args.text("name"), args.optional_text_list("itemIds").value_or(std::vector<std::string>{})));
  });
  bodies.set("update_playlist", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return edit_answer(update_playlist_edit(app, session, args.text("playlistId"), args.text("action"),
                                            args.text_list("itemIds")));
  });
  bodies.set("manage_playlist", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return edit_answer(manage_playlist_edit(app, session, args.text("playlistId"), args.text("action"),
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
