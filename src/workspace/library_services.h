#pragma once
// What the home view needs of the audio side: the offline copy of the home record and whether
// each imported track's copy is on this PC.
#include <string>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

Status save_offline_home(const AppHandle& app, const SignedInSession& session, const Json& home);
Result<Json> open_offline_home(const AppHandle& app, const std::string& email, const Key& key);
void apply_local_availability(const AppHandle& app, const SignedInSession& session, Json& view);

}  // namespace tambolin
