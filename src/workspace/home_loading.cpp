#include "workspace/home_loading.h"

#include <optional>
#include <utility>

#include "account/service_request.h"
#include "workspace/home_view.h"
#include "workspace/library_services.h"
#include "workspace/store_rows.h"
#include "workspace/store_texts.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

// The view from the offline copy, for an account signed in without a connection whose store
// has no snapshot yet.
Result<Json> load_from_offline_copy(const AppHandle& app, Session& session,
                                    const SignedInSession& copy, WorkspaceStore& store) {
  auto home = open_offline_home(app, copy.email, copy.key);
  if (!home) return fail(home.error());
  // The view is built on an object; any other value is as damaged as unreadable JSON.
  if (!home->is_object()) return fail("El repertorio offline está dañado.");
  if (auto saved = save_snapshot(store, *home); !saved) return fail(saved.error());
  auto view = load_workspace_view(store);
  if (!view) return fail(view.error());
  if (!*view) return fail(kNoLocalHome);
  return publish_home(app, session, copy, std::move(**view), /*offline=*/true);
}

}  // namespace

Result<Json> load_home(const AppHandle& app, Session& session) {
  return load_home_view(app, session);
}

Result<Json> load_home_view(const AppHandle& app, Session& session) {
  auto copy = current_session(session);
  if (!copy) return fail(copy.error());
  {
    auto store = open_workspace(app, *copy);
    if (!store) return fail(store.error());
    auto view = load_workspace_view(*store);
    if (!view) return fail(view.error());
    if (*view) {
      return publish_home(app, session, *copy, std::move(**view), carried_offline_flag(*copy));
    }
    if (!copy->id_token) return load_from_offline_copy(app, session, *copy, *store);
  }  // the store closes before the request
  return fetch_home(app, session);
}

Result<Json> fetch_home(const AppHandle& app, Session& session) {
  auto first = current_session(session);
  if (!first) return fail(first.error());
  auto token = require_id_token(session);
  if (!token) return fail(token.error());

  Json body = Json::object();
  body["id_token"] = std::move(*token);
  body["platform"] = "windows";
  auto reply = post_api_json(app.settings, app.settings.api_base + "/app-home.php", body);
  if (!reply) return fail(reply.error());
  // A reply of any other shape would become a snapshot that no view can be built on.
  if (!reply->is_object()) return fail(kInvalidServerReply);

  // The offline copy is a convenience: failing to write it does not stop the fetch.
  (void)save_offline_home(app, *first, *reply);

  auto second = current_session(session);
  if (!second) return fail(second.error());
  if (!second->same_account_as(*first)) return fail(kSessionChanged);

  std::optional<Json> view;
  {
    auto store = open_workspace(app, *first);
    if (!store) return fail(store.error());
    if (auto saved = save_snapshot(*store, *reply); !saved) return fail(saved.error());
    auto queue = read_outbox(*store);
    if (!queue) return fail(queue.error());
    if (queue->empty()) {
      if (auto unblocked = unblock_outbox(*store); !unblocked) return fail(unblocked.error());
    }
    auto loaded = load_workspace_view(*store);
    if (!loaded) return fail(loaded.error());
    if (!*loaded) return fail(kNoLocalHome);
    view = std::move(*loaded);
  }
  return publish_home(app, session, *first, std::move(*view), /*offline=*/false);
}

}  // namespace tambolin
