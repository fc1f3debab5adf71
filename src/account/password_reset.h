#pragma once
// Asking the identity service to send its password-reset e-mail. Needs no session and keeps
// nothing; an unknown address answers like a known one.
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "core/settings.h"

namespace tambolin {

inline constexpr const char* kEnterValidEmail = "Ingresa un correo válido.";
inline constexpr const char* kResetNotSent = "No pudimos enviar el correo. Intenta más tarde.";

// Null when the e-mail was sent or the address has no account. The address is only trimmed:
// its letters keep their case.
Result<Json> reset_password(const Settings& settings, const std::string& email);

}  // namespace tambolin
