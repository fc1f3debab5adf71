/*
 * Turns a typed address and password into an account and a signed-in session. The input is checked
 * locally before anything is sent, then the reply is judged by stage, status and content in that
 * order. Only a complete, readable 2xx reply leads on to the library key and to
 * keep_online_session. Each step returns at its first failure, so a refused account never gets a
 * key derived.
 */
#include "sign_in/sign_up.h"

#include <cstddef>
#include <utility>

#include "account/identity_records.h"
#include "account/identity_request.h"
#include "account/normalised_email.h"
#include "account/online_session.h"
#include "account/saved_session.h"
#include "sign_in/sign_in.h"
#include "library/library_key.h"

namespace tambolin {
namespace {

constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::size_t kMinPasswordCharacters = 6;

// Unicode code points of UTF-8 text: every byte that does not continue a sequence.
std::size_t code_points(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) {
    // The top two bits of a continuation byte are 10, so "ñ" (C3 B1) counts once: C3 masks to C0,
    // B1 to 80.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The address is limited in bytes but the password in characters: six "ñ" pass, although they take
// twelve bytes. Expects the normalised address, the one that is sent.
bool acceptable(const std::string& email, const std::string& password) {
  return !email.empty() && email.size() <= kMaxEmailBytes &&
         email.find('@') != std::string::npos && code_points(password) >= kMinPasswordCharacters;
}

std::string refusal_text(const HttpReply& reply) {
  const auto code = identity_error_code(reply);
  if (code == "EMAIL_EXISTS") return kEmailExists;
  if (code == "TOO_MANY_ATTEMPTS_TRY_LATER") return kTooManyAttempts;
  return kSignUpRefused;
}

}  // namespace

Result<SessionSummary> sign_up(const AppHandle& app, Session& session, const std::string& email,
                               const std::string& password) {
  const std::string normalised = normalise_email(email);
  if (!acceptable(normalised, password)) return fail(kSignUpInvalid);

  Json body = Json::object();
  body["email"] = normalised;
  body["password"] = password;
  body["returnSecureToken"] = true;
  // A refusal's body names its reason, so both kinds of body are read.
  auto reply = post_identity_json(app.settings, "/v1/accounts:signUp", body, BodyWanted::always);
  if (!reply) return fail(reply.error());
  // Without a reply head there is no status to judge, so this test comes first.
  if (reply->stage == HttpReply::Stage::no_reply_head) return fail(kCannotConnect);
  if (reply->status < 200 || reply->status > 299) return fail(refusal_text(*reply));
  // Tested after the status, so a refusal whose body was cut off is still reported as a refusal.
  if (reply->stage != HttpReply::Stage::complete) return fail(kSessionReplyUnreadable);
  auto login = read_firebase_login(reply->body);
  if (!login) return fail(kSessionReplyUnreadable);

  auto derived = derive_library_key(app, normalised, password);
  if (!derived) return fail(derived.error());
  // An earlier account of this address on this PC keeps its key file, and that key wins.
  auto key = workspace_key(app, normalised, *derived);
  if (!key) return fail(key.error());
  if (auto kept = keep_online_session(app, session, normalised, std::move(*login), *key); !kept) {
    return fail(kept.error());
  }
  return SessionSummary{normalised, false};
}

}  // namespace tambolin
