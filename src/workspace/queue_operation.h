#pragma once
// The one way to add a local change: it is queued in the store and shown at once.
#include <memory>
#include <string>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// Queues a new operation with a random id and answers the published view in which it is
// already applied.
Result<Json> queue_operation(const AppHandle& app, Session& session, const SignedInSession& copy,
                             std::string kind, std::string playlist_id, Json payload);

// The same, answering the published view shared with the session instead of a copy.
Result<std::shared_ptr<const Json>> queue_operation_shared(const AppHandle& app, Session& session,
                                                          const SignedInSession& copy,
                                                          std::string kind, std::string playlist_id,
                                                          Json payload);

// The offline flag of a view published after queuing: the last view's `offline_mode` when it
// is a boolean, otherwise true exactly when the copy has no identity token.
bool queued_offline_flag(const SignedInSession& copy);

}  // namespace tambolin
