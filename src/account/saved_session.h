#pragma once
// The signed-in account remembered between runs: one file, "session.dpapi", in the application
// data folder, holding compact JSON protected for the current user.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kSessionFileName = "session.dpapi";
inline constexpr const char* kSessionPartFileName = "session.part";

inline constexpr const char* kSessionFolderNotPrepared = "No pudimos preparar la sesión local.";
inline constexpr const char* kSessionNotReadable = "No pudimos abrir la sesión local.";
inline constexpr const char* kSessionNotUnprotected = "Windows no pudo abrir la sesión protegida.";
inline constexpr const char* kSessionDamaged = "La sesión local está dañada.";
inline constexpr const char* kSessionNotSaved = "No pudimos guardar la sesión.";
inline constexpr const char* kSessionNotProtected = "Windows no pudo proteger la sesión.";

struct SavedSession {
  std::string email;          // the normalised e-mail
  std::string refresh_token;  // the identity service's latest refresh token
  Key key{};                  // the account's library key
};

// The full path of session.dpapi; creates the application data folder on the way.
Result<std::filesystem::path> session_file_path(const AppHandle& app);

// The stored session; nullopt when there is none.
Result<std::optional<SavedSession>> load_saved_session(const AppHandle& app);

// The session from its unprotected JSON text; nullopt for a text that breaks the saved form.
std::optional<SavedSession> parse_session_json(std::string_view text);

// Replaces the file as a whole: written to session.part and renamed over session.dpapi.
Status save_session(const AppHandle& app, const SavedSession& saved);

// Deletes session.dpapi; never fails.
void clear_saved_session(const AppHandle& app);

}  // namespace tambolin
