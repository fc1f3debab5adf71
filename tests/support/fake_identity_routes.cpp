/*
 * Plays an account service in memory: routes installed on a FakeService answer sign-in, sign-up,
 * password reset, token renewal and profile registration. A request enters through State::answer,
 * which prefers a waiting scripted reply, then checks the API key where the route needs one and
 * hands over to the route's handler. Handlers and the public methods share one State under one
 * mutex, so a test can add accounts, revoke tokens or read results while requests arrive. Tokens
 * issued by a login or renewal are what renewal and profile registration later look up.
 */
#include "support/fake_identity_routes.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "core/uuid.h"

namespace tambolin::testing {
namespace {

// Answers -1 for a character that is no hex digit, which form_decode turns into a refusal of the
// whole text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One value of a query or form: "+" is a blank, "%XX" a byte.
std::optional<std::string> form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must be present: "a%4" is refused because 1 + 2 reaches its size of 3, while
      // "%41" passes and yields byte 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Name and value pairs of "a=1&b=2", in order; nullopt when a part cannot be decoded.
std::optional<std::vector<std::pair<std::string, std::string>>> form_fields(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    // Empty parts are skipped, so "a=1&&b=2" still gives two pairs.
    if (part.empty()) continue;
    const auto eq = part.find('=');
    // Splitting comes before decoding, so an escaped %26 or %3D stays inside its name or value.
    // The first "=" alone separates: "a=b=c" gives the value "b=c", and a part without "=" gets an
    // empty value.
    auto name = form_decode(part.substr(0, eq));
    auto value = form_decode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

ScriptedReply google_error(int status, const std::string& message) {
  const std::string state = status == 400 ? "INVALID_ARGUMENT" : status == 403 ? "PERMISSION_DENIED"
                                                                               : "UNAVAILABLE";
  Json error = Json::object();
  error["code"] = status;
  error["message"] = message;
  error["errors"] = Json::array({Json{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}});
  // A 400 error goes out without a status member; other codes name theirs.
  if (status != 400) error["status"] = state;
  return ScriptedReply::json(Json{{"error", error}}, status);
}

}  // namespace

// The installed handlers hold this through a shared_ptr, so it outlives the FakeIdentityRoutes
// object if the service still runs. The member functions that answer calls expect the mutex to be
// held already; it is not recursive, so locking it again inside them would be an error.
struct FakeIdentityRoutes::State {
  struct Account {
    std::string password;
    std::string local_id;
    // Renewal adds a token without removing the one it was given, so older tokens keep working
    // until revoke_refresh_tokens clears the set.
    std::set<std::string> refresh_tokens;
    std::string latest_id_token;
    std::string latest_refresh_token;
  };

  explicit State(std::string key) : api_key(std::move(key)) {}

  const std::string api_key;
  mutable std::mutex mutex;
  std::map<std::string, Account> accounts;
  std::map<std::string, std::string> owner_of_id_token;  // id token -> e-mail
  std::map<std::string, std::deque<ScriptedReply>> scripted;
  std::vector<std::string> reset_emails;
  std::vector<Json> profiles;

  // The key must appear exactly once: "key=k&key=k" counts two matches and fails even when k is
  // the right key. A query that cannot be decoded fails too.
  bool key_matches(const HttpRequest& request) const {
    const auto fields = form_fields(request.query);
    if (!fields) return false;
    std::size_t matches = 0;
    for (const auto& [name, value] : *fields) {
      if (name == "key" && value == api_key) ++matches;
    }
    return matches == 1;
  }

  // Replies leave the queue in the order they were scripted and serve one request apiece. A
  // used-up queue stays in the map empty, hence the second test.
  std::optional<ScriptedReply> take_scripted(const std::string& path) {
    auto found = scripted.find(path);
    if (found == scripted.end() || found->second.empty()) return std::nullopt;
    ScriptedReply reply = std::move(found->second.front());
    found->second.pop_front();
    return reply;
  }

  // New tokens for the account, remembered as its latest.
  std::pair<std::string, std::string> issue_tokens(const std::string& email, Account& account) {
    const std::string id_token = "id-" + new_uuid_v4();
    const std::string refresh_token = "rt-" + new_uuid_v4();
    account.refresh_tokens.insert(refresh_token);
    account.latest_id_token = id_token;
    account.latest_refresh_token = refresh_token;
    owner_of_id_token[id_token] = email;
    return {id_token, refresh_token};
  }

  // Sign-in and sign-up share this and differ in kind alone. The account must be the element
  // stored in the map, since the new tokens are written into it.
  ScriptedReply login_reply(const char* kind, const std::string& email, Account& account) {
    auto [id_token, refresh_token] = issue_tokens(email, account);
    Json reply = Json::object();
    reply["kind"] = kind;
    reply["localId"] = account.local_id;
    reply["email"] = email;
    reply["displayName"] = "";
    reply["idToken"] = id_token;
    reply["registered"] = true;
    reply["refreshToken"] = refresh_token;
    reply["expiresIn"] = "3600";
    return ScriptedReply::json(reply);
  }

  ScriptedReply sign_in(const HttpRequest& request) {
    const auto body = parse_json(request.body);
    if (!body || !body->is_object()) return google_error(400, "INVALID_JSON");
    // The null default makes a missing member and one of the wrong type both end as an empty
    // string, which is refused below.
    const auto email = body->value("email", Json()).is_string() ? (*body)["email"].get<std::string>() : "";
    const auto password =
        body->value("password", Json()).is_string() ? (*body)["password"].get<std::string>() : "";
    if (email.empty()) return google_error(400, "INVALID_EMAIL");
    if (password.empty()) return google_error(400, "MISSING_PASSWORD");
    auto account = accounts.find(email);
    // An unknown address and a wrong password get the same error, so the caller cannot tell them
    // apart.
    if (account == accounts.end() || account->second.password != password) {
      return google_error(400, "INVALID_LOGIN_CREDENTIALS");
    }
    return login_reply("identitytoolkit#VerifyPasswordResponse", email, account->second);
  }

  ScriptedReply sign_up(const HttpRequest& request) {
    const auto body = parse_json(request.body);
    if (!body || !body->is_object()) return google_error(400, "INVALID_JSON");
    const Json email = body->value("email", Json());
    const Json password = body->value("password", Json());
    if (!email.is_string() || email.get<std::string>().find('@') == std::string::npos) {
      return google_error(400, "INVALID_EMAIL");
    }
    if (!password.is_string() || password.get<std::string>().empty()) {
      return google_error(400, "MISSING_PASSWORD");
    }
    // The length is counted in bytes, not letters: "ñandú" has five letters but seven bytes in
    // UTF-8 and passes.
    if (password.get<std::string>().size() < 6) {
      return google_error(400, "WEAK_PASSWORD : Password should be at least 6 characters");
    }
    const std::string address = email.get<std::string>();
    if (accounts.contains(address)) return google_error(400, "EMAIL_EXISTS");
    // The entry is created after the last refusal, so a refused sign-up leaves no account behind.
    // References into a std::map stay valid, so login_reply can keep writing through this one.
    Account& account = accounts[address];
    account.password = password.get<std::string>();
    account.local_id = "uid-" + new_uuid_v4();
    return login_reply("identitytoolkit#SignupNewUserResponse", address, account);
  }

  ScriptedReply send_reset(const HttpRequest& request) {
    const auto body = parse_json(request.body);
    if (!body || !body->is_object()) return google_error(400, "INVALID_JSON");
    // A missing requestType reads as null, which differs from the string and is refused as well.
    if (body->value("requestType", Json()) != "PASSWORD_RESET") return google_error(400, "INVALID_REQ_TYPE");
    const Json email = body->value("email", Json());
    if (!email.is_string() || email.get<std::string>().find('@') == std::string::npos) {
      return google_error(400, "INVALID_EMAIL");
    }
    if (!accounts.contains(email.get<std::string>())) return google_error(400, "EMAIL_NOT_FOUND");
    reset_emails.push_back(email.get<std::string>());
    return ScriptedReply::json(
        Json{{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", email}});
  }

  ScriptedReply renew(const HttpRequest& request) {
    // The comparison is exact, so a value with a charset parameter added is refused.
    if (request.header("Content-Type") != "application/x-www-form-urlencoded") {
      return google_error(400, "MISSING_GRANT_TYPE");
    }
    const auto fields = form_fields(request.body);
    if (!fields) return google_error(400, "INVALID_REFRESH_TOKEN");
    std::optional<std::string> grant_type;
    std::optional<std::string> refresh_token;
    // When a field is repeated, its last value wins.
    for (const auto& [name, value] : *fields) {
      if (name == "grant_type") grant_type = value;
      if (name == "refresh_token") refresh_token = value;
    }
    // An absent grant_type compares unequal to the text, so it gets this same error.
    if (grant_type != "refresh_token") return google_error(400, "INVALID_GRANT_TYPE");
    if (!refresh_token) return google_error(400, "MISSING_REFRESH_TOKEN");
    for (auto& [email, account] : accounts) {
      // Tokens are not indexed by owner, so the accounts are searched one by one.
      if (!account.refresh_tokens.contains(*refresh_token)) continue;
      auto [id_token, new_refresh_token] = issue_tokens(email, account);
      Json reply = Json::object();
      // The same token goes out under access_token and id_token, and either is accepted later by
      // register_profile.
      reply["access_token"] = id_token;
      reply["expires_in"] = "3600";
      reply["token_type"] = "Bearer";
      reply["refresh_token"] = new_refresh_token;
      reply["id_token"] = id_token;
      reply["user_id"] = account.local_id;
      reply["project_id"] = "1234567890";
      return ScriptedReply::json(reply);
    }
    return google_error(400, "INVALID_REFRESH_TOKEN");
  }

  // The service's own reply shape: `ok` and a Spanish `message` when refused.
  ScriptedReply register_profile(const HttpRequest& request) {
    const auto body = parse_json(request.body);
    if (!body || !body->is_object()) {
      return ScriptedReply::json(Json{{"ok", false}, {"message", "Solicitud inválida."}}, 400);
    }
    const Json token = body->value("id_token", Json());
    // A token that is not a string is treated like an unknown one and ends in the 401 below.
    const auto owner = token.is_string() ? owner_of_id_token.find(token.get<std::string>())
                                         : owner_of_id_token.end();
    if (owner == owner_of_id_token.end()) {
      return ScriptedReply::json(Json{{"ok", false}, {"message", "Tu sesión venció. Ingresa nuevamente."}}, 401);
    }
    // Just the JSON value true passes; a missing member or the string "true" is refused.
    if (body->value("accepted_terms", Json()) != true) {
      return ScriptedReply::json(Json{{"ok", false}, {"message", "Debes aceptar los términos."}});
    }
    Json profile = *body;
    // The token is dropped from the record, and the address of its owner replaces any e-mail the
    // request claimed.
    profile.erase("id_token");
    profile["email"] = owner->second;
    profiles.push_back(std::move(profile));
    return ScriptedReply::json(Json{{"ok", true}});
  }

  ScriptedReply answer(const std::string& path, const HttpRequest& request) {
    std::lock_guard<std::mutex> guard(mutex);
    // This comes before the key check and the handlers, so a scripted reply is served whatever the
    // request holds and changes no account.
    if (auto scripted_reply = take_scripted(path)) return std::move(*scripted_reply);
    // Profile registration identifies the caller by the token in the body, so it is answered
    // before the API key is demanded.
    if (path == kProfilePath) return register_profile(request);
    if (!key_matches(request)) {
      return google_error(400, "API key not valid. Please pass a valid API key.");
    }
    if (path == kSignInPath) return sign_in(request);
    if (path == kSignUpPath) return sign_up(request);
    if (path == kResetPath) return send_reset(request);
    // Of the paths that install registers, kTokenPath is the one left here. A new path needs its
    // own test above, or it would be answered as a renewal.
    return renew(request);
  }
};

FakeIdentityRoutes::FakeIdentityRoutes(std::string api_key)
    : state_(std::make_shared<State>(std::move(api_key))) {}

void FakeIdentityRoutes::install(FakeService& service) const {
  // Each handler gets its own copy of the path, which answer uses both to find scripted replies
  // and to choose the handler.
  for (const char* path : {kSignInPath, kSignUpPath, kResetPath, kTokenPath, kProfilePath}) {
    service.route("POST", path, [state = state_, route = std::string(path)](const HttpRequest& request) {
      return state->answer(route, request);
    });
  }
}

// For an address that already exists this changes the password and keeps the local id and the
// issued tokens.
void FakeIdentityRoutes::add_account(const std::string& email, const std::string& password) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  auto& account = state_->accounts[email];
  account.password = password;
  if (account.local_id.empty()) account.local_id = "uid-" + new_uuid_v4();
}

bool FakeIdentityRoutes::has_account(const std::string& email) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->accounts.contains(email);
}

// Id tokens are untouched and still register a profile, and latest_refresh_token still answers the
// revoked token, so a test can send it and see the refusal. An unknown address is ignored.
void FakeIdentityRoutes::revoke_refresh_tokens(const std::string& email) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (auto account = state_->accounts.find(email); account != state_->accounts.end()) {
    account->second.refresh_tokens.clear();
  }
}

// The path must match an installed one exactly, or the reply waits unused.
void FakeIdentityRoutes::script_next(const std::string& path, ScriptedReply reply) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->scripted[path].push_back(std::move(reply));
}

// Id tokens are not removed when newer ones are issued, so an older one still finds its account.
std::optional<std::string> FakeIdentityRoutes::account_of_id_token(const std::string& id_token) const {
  const std::lock_guard lock(state_->mutex);
  const auto owner = state_->owner_of_id_token.find(id_token);
  if (owner == state_->owner_of_id_token.end()) return std::nullopt;
  return owner->second;
}

std::optional<std::string> FakeIdentityRoutes::latest_id_token(const std::string& email) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  const auto account = state_->accounts.find(email);
  // An account made by add_account has no token until its first sign-in, so it answers nullopt
  // like an unknown address.
  if (account == state_->accounts.end() || account->second.latest_id_token.empty()) return std::nullopt;
  return account->second.latest_id_token;
}

std::optional<std::string> FakeIdentityRoutes::latest_refresh_token(const std::string& email) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  const auto account = state_->accounts.find(email);
  if (account == state_->accounts.end() || account->second.latest_refresh_token.empty()) {
    return std::nullopt;
  }
  return account->second.latest_refresh_token;
}

// Returns a copy taken under the lock, so later requests do not alter it. Two accepted resets for
// one address appear twice, in order of arrival.
std::vector<std::string> FakeIdentityRoutes::reset_emails() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->reset_emails;
}

std::vector<Json> FakeIdentityRoutes::profiles() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->profiles;
}

}  // namespace tambolin::testing
