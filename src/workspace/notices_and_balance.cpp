/*
 * Two authenticated requests to the service: each takes an ID token from the session, puts it in a
 * JSON body, posts that to a path under the API base and hands the reply or the failure back.
 */
#include "workspace/notices_and_balance.h"

#include "account/service_request.h"
#include "tambolin/build_settings.h"

namespace tambolin {

Result<Json> load_notices(const AppHandle& app, Session& session) {
  auto token = require_id_token(session);
  // Without a token nothing is posted, and the caller gets the token's own failure.
  if (!token) return fail(token.error());
  Json body = Json::object();
  body["app_version"] = build::kVersion;  // "0.17.0"
  body["id_token"] = std::move(*token);
  body["platform"] = "windows";
  return post_api_json(app.settings, app.settings.api_base + "/app-notices.php", body);
}

Result<Json> load_balance(const AppHandle& app, Session& session) {
  auto token = require_id_token(session);
  if (!token) return fail(token.error());
  Json body = Json::object();
  body["id_token"] = std::move(*token);
  return post_api_json(app.settings, app.settings.api_base + "/app-balance.php", body);
}

}  // namespace tambolin
