#pragma once
// Creating an account at the identity service and signing it in at once. There is no offline
// path: a new account needs the service.
#include <string>

#include "account/session.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kSignUpInvalid =
    "Ingresa un correo válido y una contraseña de al menos 6 caracteres.";
inline constexpr const char* kEmailExists =
    "Este correo ya tiene cuenta. Inicia sesión o recupera tu contraseña.";
inline constexpr const char* kTooManyAttempts = "Demasiados intentos. Intenta nuevamente más tarde.";
inline constexpr const char* kSignUpRefused =
    "No pudimos crear la cuenta. Verifica el correo y la contraseña.";

// Answers the normalised typed e-mail (not the service's spelling) with `offline` false.
Result<SessionSummary> sign_up(const AppHandle& app, Session& session, const std::string& email,
                               const std::string& password);

}  // namespace tambolin
