#pragma once
// What the service wants to tell the signed-in user, passed to the page as it comes.
#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

Result<Json> load_notices(const AppHandle& app, Session& session);
Result<Json> load_balance(const AppHandle& app, Session& session);

}  // namespace tambolin
