#pragma once
// Sends the recorded plays of imported tracks, at most one batch of 25 per call, and forgets
// those the service reports as stored.
#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// Null when done (also when another upload is running or nothing waits), or a failure text.
Result<Json> sync_local_plays(const AppHandle& app, Session& session);

}  // namespace tambolin
