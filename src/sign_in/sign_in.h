#pragma once
// Signing in with e-mail and password: online through the identity service, or, when that
// service cannot be reached at all, offline from the account's sealed copy of its library.
#include <string>

#include "account/session.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kEnterEmailAndPassword = "Ingresa tu correo y contraseña.";
inline constexpr const char* kSignInRefused =
    "Correo o contraseña incorrectos, o acceso temporalmente no disponible.";
inline constexpr const char* kSessionReplyUnreadable = "No pudimos leer la sesión.";

// Online: answers the identity service's spelling of the e-mail with `offline` false, after the
// saved session is written, the session published and deleted imports purged. Offline: answers
// the normalised e-mail with `offline` true and writes nothing.
Result<SessionSummary> sign_in(const AppHandle& app, Session& session, const std::string& email,
                               const std::string& password);

}  // namespace tambolin
