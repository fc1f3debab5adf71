#include "account/password_reset.h"

#include <cstddef>

#include "account/identity_request.h"
#include "core/unicode_trim.h"

namespace tambolin {

Result<Json> reset_password(const Settings& settings, const std::string& email) {
  constexpr std::size_t kMaxEmailBytes = 254;
  const std::string address(trim_unicode_space(email));
  if (address.size() > kMaxEmailBytes || address.find('@') == std::string::npos) {
    return fail(kEnterValidEmail);
  }

  Json body = Json::object();
  body["email"] = address;
  body["requestType"] = "PASSWORD_RESET";
  // Only a refusal's body matters (it may say the address is unknown); a success is answered
  // from its status alone.
  auto reply =
      post_identity_json(settings, "/v1/accounts:sendOobCode", body, BodyWanted::on_refusal);
  if (!reply) return fail(reply.error());
  if (reply->stage == HttpReply::Stage::no_reply_head) return fail(kCannotConnect);
  if (reply->status >= 200 && reply->status <= 299) return Json(nullptr);
  // Whether an account exists for the address is not told.
  if (identity_error_code(*reply) == "EMAIL_NOT_FOUND") return Json(nullptr);
  return fail(kResetNotSent);
}

}  // namespace tambolin
