/*
 * Sends the profile in one POST, with the session's identity token inside the JSON body rather
 * than in a header. A failed token guard ends the call before the profile is posted.
 */
#include "account/registration_profile.h"

#include "account/service_request.h"

namespace tambolin {

Result<Json> complete_registration(const Settings& settings, Session& session,
                                   const std::string& display_name,
                                   const std::string& phone_number, bool accepted_terms) {
  const std::string address = settings.api_base + "/app-register-profile.php";
  auto id_token = require_id_token(session);
  if (!id_token) return fail(id_token.error());

  // The service checks the profile; the values go as typed, blanks and all.
  Json body = Json::object();
  body["accepted_terms"] = accepted_terms;
  body["display_name"] = display_name;
  body["id_token"] = *id_token;
  body["phone_number"] = phone_number;
  auto reply = post_api_json(settings, address, body);
  if (!reply) return fail(reply.error());
  // The reply's value is dropped: getting here already means a 2xx status and an `ok` that is not
  // false.
  return Json(nullptr);
}

}  // namespace tambolin
