#pragma once
// The reply records of the identity services, read strictly: one JSON object (JSON white space
// after it and nothing else), each named member exactly once and a JSON text; members of other
// names are skipped whatever they hold, also when repeated.
#include <optional>
#include <string>
#include <string_view>

namespace tambolin {

// The reply of a sign-in or sign-up.
struct FirebaseLogin {
  std::string id_token;       // "idToken"
  std::string refresh_token;  // "refreshToken"
  std::string email;          // "email", as the identity service knows the account
};

// The reply of a token renewal.
struct FirebaseRefresh {
  std::string id_token;       // "id_token"
  std::string refresh_token;  // "refresh_token"
};

std::optional<FirebaseLogin> read_firebase_login(std::string_view body);
std::optional<FirebaseRefresh> read_firebase_refresh(std::string_view body);

}  // namespace tambolin
