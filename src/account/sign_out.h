#pragma once
// Ending the session: nothing in memory and no saved session; the account's local data stays.
#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// Null, also when nobody was signed in; "Sesión no disponible." when the lock is poisoned.
Result<Json> sign_out(const AppHandle& app, Session& session);

}  // namespace tambolin
