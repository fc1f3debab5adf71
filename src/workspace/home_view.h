#pragma once
// The home view the page renders: the stored snapshot with every queued operation applied,
// plus `sync` and `offline_mode`; and its publication into the session.
#include <memory>
#include <optional>
#include <vector>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {

// What a view is built from, read from one state of the store.
struct StoreViewParts {
  Json snapshot;                   // the opened home record, acknowledged operations applied
  std::vector<OutboxEntry> queue;  // in queue order
  Json message;                    // the opened sync error, null when there is none
};

// Reads the snapshot with the acknowledged operations, the queue and the sync error inside one
// read transaction; nullopt when the store holds no snapshot.
Result<std::optional<StoreViewParts>> read_view_parts(WorkspaceStore& store);

// The sync status of a queue: `pending`, `blocked` and `message`.
Json sync_status(const std::vector<OutboxEntry>& queue, const Json& message);

// The snapshot with every queued operation applied and `sync` set.
Json build_view(Json snapshot, const std::vector<OutboxEntry>& queue, const Json& message);

// Builds the view inside one read transaction; nullopt when the store holds no snapshot.
// The view has `sync` but neither `offline_mode` nor the availability of imported tracks.
Result<std::optional<Json>> load_workspace_view(WorkspaceStore& store);

using SharedJson = std::shared_ptr<const Json>;

// publish_home for a view its caller keeps: the view is completed in place and the session
// shares it rather than copying it. Nobody may change the view after it is published.
Result<SharedJson> publish_shared_home(const AppHandle& app, Session& session,
                                       const SignedInSession& copy,
                                       const std::shared_ptr<Json>& view, bool offline);

// The last step of a publication: the completed view becomes the session's, shared, while the
// session still belongs to the copy's account and key.
Result<SharedJson> share_completed_home(Session& session, const SignedInSession& copy,
                                        const std::shared_ptr<Json>& view);

// Marks the imported tracks' availability, sets `offline_mode` and stores a copy of the view
// in the session, provided the session still belongs to the copy's account and key.
Result<Json> publish_home(const AppHandle& app, Session& session, const SignedInSession& copy,
                          Json view, bool offline);

// The offline flag carried from the session copy a command took at its start: true without an
// identity token, otherwise the last view's `offline_mode` when it is a boolean, else false.
bool carried_offline_flag(const SignedInSession& copy);

// The current view rebuilt from the store and published with the carried offline flag;
// "Abre primero tu biblioteca." when the account has no snapshot yet.
Result<Json> require_local_home(const AppHandle& app, Session& session,
                                const SignedInSession& copy);
// The same view, shared with the session instead of copied.
Result<SharedJson> require_local_home_shared(const AppHandle& app, Session& session,
                                             const SignedInSession& copy);

}  // namespace tambolin
