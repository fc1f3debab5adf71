#pragma once
#include <string>

#include "account/identity_records.h"
#include "account/session.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// After the identity service accepted the account: saves the session for the next start, then
// publishes it signed in with the new identity token and no home view yet. Nothing is rolled
// back: a failure to publish leaves the saved session written.
Status keep_online_session(const AppHandle& app, Session& session, const std::string& email,
                           FirebaseLogin login, const Key& key);

}  // namespace tambolin
