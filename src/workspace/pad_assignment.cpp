/*
 * Checks a pad assignment locally, then posts it with the session's ID token and returns the
 * service's reply.
 */
#include "workspace/pad_assignment.h"

#include "account/service_request.h"
#include "library/local_id.h"

namespace tambolin {

Result<Json> assign_pad(const AppHandle& app, Session& session, const std::string& playlist_id,
                        std::uint8_t slot, const std::string& item_id) {
  // Slots run from 1 to 6, so 0 and 7 are refused here, before a token is asked for.
  if (slot < 1 || slot > 6 || !is_valid_item_id(playlist_id) || !is_valid_item_id(item_id)) {
    return fail(kInvalidPad);
  }
  auto token = require_id_token(session);
  if (!token) return fail(token.error());
  Json body = Json::object();
  body["id_token"] = std::move(*token);
  body["playlist_id"] = playlist_id;
  body["slot"] = slot;
  body["item_id"] = item_id;
  return post_api_json(app.settings, app.settings.api_base + "/app-pad-assign.php", body);
}

}  // namespace tambolin
