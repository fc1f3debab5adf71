#pragma once
// The command `delete_local_track`: an imported track leaves the library at once (a queued
// "delete_import" operation) and its store row is marked; its copy stays until the next purge.
#include <string>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// Answers {"ok": true, "home": the view with the removal applied}. Refused while an import runs.
Result<Json> delete_local_track(AppHandle& app, Session& session, const std::string& item_id);

}  // namespace tambolin
