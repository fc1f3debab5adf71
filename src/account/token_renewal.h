#pragma once
// Renewal of the identity token from the saved refresh token, and its installation in the
// signed-in session.
#include <string>

#include "account/identity_records.h"
#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "core/settings.h"
#include "platform/app_handle.h"

namespace tambolin {

// The renewal's text when the token service cannot be reached; passed on like a sentence.
inline constexpr const char* kNoConnectionMarker = "sin_conexion";
inline constexpr const char* kRenewalUnreadable = "No pudimos renovar la sesión.";
inline constexpr const char* kSessionExpired = "Tu sesión venció. Ingresa nuevamente.";

struct RefreshOutcome {
  enum class Kind {
    refreshed,  // the token service accepted the refresh token: `tokens` holds the new ones
    rejected,   // it answered with a status outside 200 to 299
    failed,     // the renewal could not be carried out: `text` says why
  };
  Kind kind = Kind::failed;
  FirebaseRefresh tokens;
  std::string text;
};

// One request to the token service. Reads and changes no local state.
RefreshOutcome refresh_id_token(const Settings& settings, const std::string& refresh_token);

// Renews the token of the saved session and, under one hold of the session lock, writes the
// new refresh token to the saved session and the new identity token into the session, provided
// the session still belongs to the saved account and key ("La sesión cambió." otherwise).
Status refresh_session(const AppHandle& app, Session& session);

// The page's command: null once renewed, or the failure text of refresh_session.
Result<Json> renew_session(const AppHandle& app, Session& session);

}  // namespace tambolin
