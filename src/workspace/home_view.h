#pragma once
// The home view the page renders: the stored snapshot with every queued operation applied,
// plus `sync` and `offline_mode`; and its publication into the session.
#include <optional>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "workspace/workspace_store.h"

namespace tambolin {

// Builds the view inside one read transaction; nullopt when the store holds no snapshot.
// The view has `sync` but neither `offline_mode` nor the availability of imported tracks.
Result<std::optional<Json>> load_workspace_view(WorkspaceStore& store);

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

}  // namespace tambolin
