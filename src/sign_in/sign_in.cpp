#include "sign_in/sign_in.h"

#include <utility>

#include "account/identity_records.h"
#include "account/identity_request.h"
#include "account/normalised_email.h"
#include "account/online_session.h"
#include "account/saved_session.h"
#include "library/library_key.h"
#include "library/offline_home.h"
#include "workspace/purge_deleted_local_files.h"
#include "core/unicode_trim.h"

namespace tambolin {
namespace {

// Without the identity service the password proves itself by opening the sealed offline copy.
Result<SessionSummary> sign_in_offline(const AppHandle& app, Session& session,
                                       const std::string& email, const std::string& password) {
  auto key = derive_library_key(app, email, password);
  if (!key) return fail(key.error());
  auto home = open_offline_home(app, email, *key);
  if (!home) return fail(home.error());

  SignedInSession signed_in{email, std::nullopt, std::move(*home), *key};
  auto held = lock_session(session);
  if (!held) return fail(held.error());
  held->signed_in() = std::move(signed_in);
  return SessionSummary{email, true};
}

// The key a saved session of this account already uses, so that an account whose key file
// was lost keeps opening its data; otherwise the key derived from the password.
Result<Key> candidate_key(const AppHandle& app, const std::string& email, const Key& derived) {
  auto saved = load_saved_session(app);
  if (!saved) return fail(saved.error());
  if (*saved && (*saved)->email == email) return (*saved)->key;
  return derived;
}

}  // namespace

Result<SessionSummary> sign_in(const AppHandle& app, Session& session, const std::string& email,
                               const std::string& password) {
  if (trim_unicode_space(email).empty() || password.empty()) return fail(kEnterEmailAndPassword);
  const std::string normalised = normalise_email(email);

  Json body = Json::object();
  body["email"] = normalised;
  body["password"] = password;
  body["returnSecureToken"] = true;
  // A refusal is answered from its status: its body is never waited for.
  auto reply = post_identity_json(app.settings, "/v1/accounts:signInWithPassword", body,
                                  BodyWanted::on_success);
  if (!reply) return fail(reply.error());

  if (reply->stage == HttpReply::Stage::no_reply_head) {
    return sign_in_offline(app, session, normalised, password);
  }
  // A refusal, whatever its reason, never opens the offline copy.
  if (reply->status < 200 || reply->status > 299) return fail(kSignInRefused);
  if (reply->stage != HttpReply::Stage::complete) return fail(kSessionReplyUnreadable);
  auto login = read_firebase_login(reply->body);
  if (!login) return fail(kSessionReplyUnreadable);

  auto derived = derive_library_key(app, normalised, password);
  if (!derived) return fail(derived.error());
  // A saved session that exists but cannot be opened ends the sign-in here.
  auto candidate = candidate_key(app, normalised, *derived);
  if (!candidate) return fail(candidate.error());
  auto key = workspace_key(app, normalised, *candidate);
  if (!key) return fail(key.error());

  std::string reply_email = login->email;
  if (auto kept = keep_online_session(app, session, normalised, std::move(*login), *key); !kept) {
    return fail(kept.error());
  }
  auto published = current_session(session);
  if (!published) return fail(published.error());
  if (auto purged = purge_deleted_local_files(app, *published); !purged) return fail(purged.error());
  return SessionSummary{std::move(reply_email), false};
}

}  // namespace tambolin
