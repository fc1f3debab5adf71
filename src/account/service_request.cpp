#include "account/service_request.h"

#include "account/http_client.h"

namespace tambolin {
namespace {

// Only the JSON value false refuses; a missing `ok` or any other value does not.
bool refused(const Json& reply) {
  if (!reply.is_object()) return false;
  const auto ok = reply.find("ok");
  return ok != reply.end() && ok->is_boolean() && !ok->get<bool>();
}

// The service's own sentence when it gave one as a JSON text (even an empty one).
std::string refusal_text(const Json& reply) {
  if (reply.is_object()) {
    const auto message = reply.find("message");
    if (message != reply.end() && message->is_string()) return message->get<std::string>();
  }
  return kRequestNotCompleted;
}

}  // namespace

Result<Json> post_api_json(const Settings& settings, const std::string& address, const Json& body) {
  auto reply = post_api_reply(settings, address, body);
  if (!reply) return fail(reply.error());
  return std::move(reply->value);
}

Result<ApiReply> post_api_reply(const Settings& settings, const std::string& address, const Json& body) {
  auto client = build_http_client(settings.api_timeout);
  if (!client) return fail(client.error());
  return post_api_reply(*client, address, body);
}

Result<ApiReply> post_api_reply(HttpClient& client, const std::string& address, const Json& body) {
  return post_api_reply(client, address, body,
                        {.refuse_repeated_members = false,
                         .on_top_level_member = {},
                         .added_to_object = {},
                         .bound_memory_by_size = true});
}

Result<ApiReply> post_api_reply(HttpClient& client, const std::string& address, const Json& body,
                                const JsonReadRules& rules, const KnownReply& known) {
  HttpReply reply =
      client.post(address, {{"Content-Type", "application/json"}}, to_json_text(body));
  if (reply.stage == HttpReply::Stage::no_reply_head) return fail(kCannotReachService);
  if (reply.stage != HttpReply::Stage::complete) return fail(kInvalidServerReply);

  const bool success_status = reply.status >= 200 && reply.status <= 299;
  if (success_status && known && known(reply.body)) return ApiReply{Json(), std::move(reply.body), true};

  // Read as JSON whatever the status and content type: error replies carry `message` too.
  auto parsed = read_json(reply.body, rules);
  if (!parsed) return fail(kInvalidServerReply);

  if (success_status && !refused(*parsed)) return ApiReply{std::move(*parsed), std::move(reply.body)};
  return fail(refusal_text(*parsed));
}

}  // namespace tambolin
