#pragma once
// Loading the library for the page: from the store's snapshot when there is one, otherwise
// from the service, or from the offline copy when signed in without a connection.
#include <memory>

#include "account/http_client.h"
#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// The body of the command `load_home`.
Result<Json> load_home(const AppHandle& app, Session& session);

// The published view, preferring what the PC already holds.
Result<Json> load_home_view(const AppHandle& app, Session& session);

// The same view, shared with the session instead of copied.
Result<std::shared_ptr<const Json>> load_home_view_shared(const AppHandle& app, Session& session);

// Asks the service for a fresh home record, stores it as the snapshot and the offline copy and
// publishes the view with `offline_mode` false. Holds no lock while the request is in flight.
Result<Json> fetch_home(const AppHandle& app, Session& session);

// The same view, shared with the session instead of copied.
Result<std::shared_ptr<const Json>> fetch_home_shared(const AppHandle& app, Session& session);

// The same through a client the caller keeps (a sync run's, whose connection is then reused).
Result<std::shared_ptr<const Json>> fetch_home_shared(const AppHandle& app, Session& session, HttpClient& client);

}  // namespace tambolin
