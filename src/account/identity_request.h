#pragma once
// Requests to the identity services (sign-in, sign-up, reset e-mails, token renewal): the web
// API key travels as the query key "key", so these addresses never go into any text.
#include <optional>
#include <string>
#include <string_view>

#include "account/http_client.h"
#include "core/json.h"
#include "core/result.h"
#include "core/settings.h"

namespace tambolin {

// The identity requests' own wording when no reply head arrives.
inline constexpr const char* kCannotConnect = "No pudimos conectar. Revisa tu conexión.";

// `base` followed by `path`, "?key=" and the web API key.
std::string identity_address(const std::string& base, std::string_view path,
                             const std::string& api_key);

// POSTs `body` as compact JSON (Content-Type "application/json" and no other header of ours)
// to the identity service's `path`, with a new client and the settings' time limit; the body
// of the reply is read only when `wanted` says so. Fails only when the client cannot be built;
// how far the request got is in the reply.
Result<HttpReply> post_identity_json(const Settings& settings, std::string_view path,
                                     const Json& body, BodyWanted wanted);

// The text at "/error/message" of a refusal's body; nullopt when the body is not JSON or holds
// no text there.
std::optional<std::string> identity_error_code(const HttpReply& reply);

}  // namespace tambolin
