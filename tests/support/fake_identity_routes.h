#pragma once
// The identity services (sign-in, sign-up, reset e-mails, token renewal) and the service's
// registration-profile endpoint, as a route module of the fake service. Accounts live in
// memory; replies follow Google's shapes, errors included ({"error":{"message":CODE}}).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_service.h"

namespace tambolin::testing {

// 39 characters, like a real web API key; the routes refuse requests without it.
inline constexpr const char* kFakeIdentityApiKey = "AIzaSyFakeKeyForTambolinTests-012345678";

class FakeIdentityRoutes {
 public:
  // Paths as the routes serve them; the registration endpoint lives under the API base "/api".
  static constexpr const char* kSignInPath = "/v1/accounts:signInWithPassword";
  static constexpr const char* kSignUpPath = "/v1/accounts:signUp";
  static constexpr const char* kResetPath = "/v1/accounts:sendOobCode";
  static constexpr const char* kTokenPath = "/v1/token";
  static constexpr const char* kProfilePath = "/api/app-register-profile.php";

  explicit FakeIdentityRoutes(std::string api_key = kFakeIdentityApiKey);

  // Adds the routes. They share this object's state, which lives as long as either does.
  void install(FakeService& service) const;

  // An account that signs in with exactly this e-mail and password.
  void add_account(const std::string& email, const std::string& password);
  bool has_account(const std::string& email) const;
  // Every refresh token issued so far for the account stops working.
  void revoke_refresh_tokens(const std::string& email);

  // The next request to `path` gets `reply` instead of its normal answer; several scripted
  // replies for one path are used in order.
  void script_next(const std::string& path, ScriptedReply reply);

  // The latest tokens issued for the account (sign-in, sign-up or renewal).
  std::optional<std::string> latest_id_token(const std::string& email) const;
  std::optional<std::string> latest_refresh_token(const std::string& email) const;
  // The e-mail of the account an identity token was issued to, for the service's own routes.
  std::optional<std::string> account_of_id_token(const std::string& id_token) const;

  // Addresses a reset e-mail was "sent" to, in order.
  std::vector<std::string> reset_emails() const;
  // Profiles accepted by the registration endpoint, in order, each with the account's `email`
  // added to the members as sent.
  std::vector<Json> profiles() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tambolin::testing
