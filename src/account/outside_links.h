#pragma once
// Pages outside the program: the legal pages of the service's site and the support chat,
// handed to the user's browser without waiting for it.
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kInvalidLink = "Enlace inválido.";
inline constexpr const char* kBrowserNotOpened = "No pudimos abrir el navegador.";
inline constexpr const char* kSupportNotOpened = "No pudimos abrir WhatsApp.";

// The greeting typed into the support chat, already percent-encoded.
inline constexpr const char* kSupportGreetingQuery =
    "?text=Necesito%20soporte%20con%20Tambolin%20App%20Windows";

// `kind` "privacy" or "terms", compared byte for byte.
Result<Json> open_access_link(const AppHandle& app, const std::string& kind);

// Runs on the main thread: the opener only starts the browser and returns.
Result<Json> open_support(const AppHandle& app);

}  // namespace tambolin
