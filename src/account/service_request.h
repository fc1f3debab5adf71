#pragma once
// Calls of the service's JSON API and the rules for reading its replies.
#include <functional>
#include <string>
#include <string_view>

#include "account/http_client.h"
#include "core/json.h"
#include "core/result.h"
#include "core/settings.h"

namespace tambolin {

inline constexpr const char* kCannotReachService = "No pudimos conectar con Tambolin. Revisa tu conexión.";
inline constexpr const char* kInvalidServerReply = "La respuesta del servidor no es válida.";
inline constexpr const char* kRequestNotCompleted = "No pudimos completar la solicitud.";

// POSTs `body` as compact JSON to `address` (the API base followed by an endpoint) within the
// settings' time limit. Answers the parsed reply when the status is 2xx and `ok` is not false;
// otherwise the reply's `message` text, or one of the fixed texts above. A reply is read within
// the memory its size allows (JsonReadRules::bound_memory_by_size); past it, it is invalid.
Result<Json> post_api_json(const Settings& settings, const std::string& address, const Json& body);

// An accepted reply: the value read and the text it was read from. A reply the caller knew
// already (see KnownReply) is not read: `known` is set and `value` stays null.
struct ApiReply {
  Json value;
  std::string text;
  bool known = false;
};

// Whether a reply's text is one the caller holds already, read and accepted before (a record
// it stored as the service sent it). Such a reply with a 2xx status is accepted as it is: the
// text was a JSON value whose `ok` was not false when it was read, so reading it again would
// only cost the time.
using KnownReply = std::function<bool(std::string_view text)>;

// post_api_json that also hands back the reply's text, for a caller that keeps the record as
// the service wrote it rather than writing it again.
Result<ApiReply> post_api_reply(const Settings& settings, const std::string& address, const Json& body);

// The same through a client the caller keeps, whose connection is then reused.
Result<ApiReply> post_api_reply(HttpClient& client, const std::string& address, const Json& body);

// The same with the reply read under further rules (a reply past them is an invalid reply),
// asking `known` first about a 2xx reply's text.
Result<ApiReply> post_api_reply(HttpClient& client, const std::string& address, const Json& body,
                                const JsonReadRules& rules, const KnownReply& known = {});

}  // namespace tambolin
