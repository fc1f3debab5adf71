#pragma once
// Signing the previous run's account in again at start, from the saved session.
#include <optional>

#include "account/session.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// Null (nullopt) when there is no saved session or the token service refused its refresh
// token (the saved session is then deleted). With a snapshot in the account's store the
// session opens from it at once, offline, without any request; otherwise the token is renewed,
// and when the token service cannot be reached the offline copy of the home record opens.
// Deleted imports are purged first, whenever a saved session was read.
Result<std::optional<SessionSummary>> restore_session(const AppHandle& app, Session& session);

}  // namespace tambolin
