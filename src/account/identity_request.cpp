/*
 * Builds the keyed address, posts JSON to it through a client made for that one call, and reads
 * the error code out of a refusal. A caller checks the Result first, then the reply's stage and
 * status, and only then asks for the code.
 */
#include "account/identity_request.h"

namespace tambolin {

std::string identity_address(const std::string& base, std::string_view path,
                             const std::string& api_key) {
  std::string address = base;
  address += path;
  address += "?key=";
  address += api_key;
  return address;
}

Result<HttpReply> post_identity_json(const Settings& settings, std::string_view path,
                                     const Json& body, BodyWanted wanted) {
  auto client = build_http_client(settings.api_timeout);
  if (!client) return fail(client.error());
  return client->post(identity_address(settings.identity_base, path, settings.identity_api_key),
                      {{"Content-Type", "application/json"}}, to_json_text(body), wanted);
}

// A reply whose body was skipped, such as a 200 under BodyWanted::on_refusal, has stage head_only
// and also gives nullopt.
std::optional<std::string> identity_error_code(const HttpReply& reply) {
  // A body cut off on the way counts as no JSON at all.
  if (reply.stage != HttpReply::Stage::complete) return std::nullopt;
  const auto parsed = parse_json_reply(reply.body);
  if (!parsed) return std::nullopt;
  static const Json::json_pointer kMessage("/error/message");
  // Checked first because at() throws on an absent path; a body like {"error":"x"} ends here.
  if (!parsed->contains(kMessage)) return std::nullopt;
  const Json& message = parsed->at(kMessage);
  if (!message.is_string()) return std::nullopt;
  return message.get<std::string>();
}

}  // namespace tambolin
