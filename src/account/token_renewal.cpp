#include "account/token_renewal.h"

#include <utility>

#include "account/form_encoding.h"
#include "account/http_client.h"
#include "account/identity_request.h"
#include "account/saved_session.h"

namespace tambolin {
namespace {

RefreshOutcome failed(std::string text) {
  RefreshOutcome outcome;
  outcome.kind = RefreshOutcome::Kind::failed;
  outcome.text = std::move(text);
  return outcome;
}

}  // namespace

RefreshOutcome refresh_id_token(const Settings& settings, const std::string& refresh_token) {
  auto client = build_http_client(settings.api_timeout);
  if (!client) return failed(client.error());

  const std::string body =
      form_body({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
  const HttpReply reply = client->post(
      identity_address(settings.secure_token_base, "/v1/token", settings.identity_api_key),
      {{"Content-Type", "application/x-www-form-urlencoded"}}, body, BodyWanted::on_success);

  if (reply.stage == HttpReply::Stage::no_reply_head) return failed(kNoConnectionMarker);
  // Any refusal, server errors included, means the refresh token is no longer good.
  if (reply.status < 200 || reply.status > 299) return RefreshOutcome{RefreshOutcome::Kind::rejected, {}, {}};
  if (reply.stage != HttpReply::Stage::complete) return failed(kRenewalUnreadable);
  auto tokens = read_firebase_refresh(reply.body);
  if (!tokens) return failed(kRenewalUnreadable);
  return RefreshOutcome{RefreshOutcome::Kind::refreshed, std::move(*tokens), {}};
}

Status refresh_session(const AppHandle& app, Session& session) {
  auto loaded = load_saved_session(app);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(kSignInAgain);
  SavedSession saved = std::move(**loaded);

  // The request runs before the lock is taken: no lock is ever held across the network.
  RefreshOutcome outcome = refresh_id_token(app.settings, saved.refresh_token);
  if (outcome.kind == RefreshOutcome::Kind::failed) return fail(std::move(outcome.text));
  if (outcome.kind == RefreshOutcome::Kind::rejected) return fail(kSessionExpired);

  auto held = lock_session(session);
  if (!held) return fail(held.error());
  auto& signed_in = held->signed_in();
  // Signed out or another account or key meanwhile: the renewed tokens belong to nobody here,
  // and writing the file now would bring back a session the user ended.
  if (!signed_in || signed_in->email != saved.email || signed_in->key != saved.key) {
    return fail(kSessionChanged);
  }
  saved.refresh_token = std::move(outcome.tokens.refresh_token);
  if (auto saved_now = save_session(app, saved); !saved_now) return fail(saved_now.error());
  signed_in->id_token = std::move(outcome.tokens.id_token);
  return ok();
}

Result<Json> renew_session(const AppHandle& app, Session& session) {
  if (auto renewed = refresh_session(app, session); !renewed) return fail(renewed.error());
  return Json(nullptr);
}

}  // namespace tambolin
