/*
 * Turns a queued operation into an endpoint and JSON body, and sorts the service's reply into
 * accepted, refused for good, or failed but worth sending again. The push loop calls
 * sync_request_for, adds the token, posts the body and hands the reply to classify_sync_reply. The
 * `blocks` flag of that outcome decides whether the outbox row is blocked, which halts later runs
 * at it until a retry.
 */
#include "workspace/sync_requests.h"

#include <string_view>
#include <utility>

#include "workspace/apply_operation_lists.h"

namespace tambolin {
namespace {

using apply_detail::payload_member;

// One body member copied from the payload, or null when the payload lacks it.
void copy_member(Json& body, const Operation& operation, const char* name) {
  body[name] = payload_member(operation.payload, name);
}

bool kind_is(const Operation& operation, std::string_view kind) { return operation.kind == kind; }

}  // namespace

std::optional<SyncRequest> sync_request_for(const Operation& operation) {
  namespace kind = operation_kind;
  Json body = Json::object();
  if (kind_is(operation, kind::kCreate)) {
    copy_member(body, operation, "name");
    copy_member(body, operation, "item_ids");
    body["client_playlist_id"] = operation.playlist_id;
    return SyncRequest{"app-create-playlist.php", std::move(body)};
  }
  if (kind_is(operation, kind::kAdd) || kind_is(operation, kind::kRemove)) {
    body["playlist_id"] = operation.playlist_id;
    body["action"] = operation.kind;
    copy_member(body, operation, "item_ids");
    return SyncRequest{"app-update-playlist.php", std::move(body)};
  }
  // A delete shares this branch, so its body carries `name` too, null when the payload has none.
  if (kind_is(operation, kind::kRename) || kind_is(operation, kind::kDelete)) {
    body["playlist_id"] = operation.playlist_id;
    body["action"] = operation.kind;
    copy_member(body, operation, "name");
    return SyncRequest{"app-manage-playlist.php", std::move(body)};
  }
  if (kind_is(operation, kind::kImport) || kind_is(operation, kind::kReorder) ||
      kind_is(operation, kind::kAddLocal) || kind_is(operation, kind::kDeleteImport)) {
    body["action"] = operation.kind;
    body["playlist_id"] = operation.playlist_id;
    copy_member(body, operation, "item_ids");
    copy_member(body, operation, "tracks");
    copy_member(body, operation, "item_id");
    return SyncRequest{"app-local-tracks.php", std::move(body)};
  }
  // The push loop stops the run on this; the entry stays queued and unblocked, and those behind it
  // are not sent.
  return std::nullopt;
}

// Other failures, such as 401, 429 or 500, leave the operation unblocked, so the next run sends it
// again.
bool is_final_refusal(long status) {
  return status == 400 || status == 403 || status == 404 || status == 409 || status == 422;
}

SyncOutcome classify_sync_reply(const HttpReply& reply) {
  if (reply.stage == HttpReply::Stage::no_reply_head) return {false, kSyncOffline, false, {}};
  if (reply.stage != HttpReply::Stage::complete) return {false, kSyncReplyInvalid, false, {}};
  // Read whatever the status: refusals carry their reason as JSON too.
  std::optional<Json> parsed = parse_json_reply(reply.body);
  // Even a 200 is not accepted without readable JSON; the operation stays queued.
  if (!parsed) return {false, kSyncReplyInvalid, false, {}};

  const bool success_status = reply.status >= 200 && reply.status <= 299;
  bool refused_by_ok = false;
  if (parsed->is_object()) {
    const auto ok = parsed->find("ok");
    // Only a boolean false refuses: a missing `ok`, or one of another type, leaves the decision to
    // the status.
    refused_by_ok = ok != parsed->end() && ok->is_boolean() && !ok->get<bool>();
  }
  if (success_status && !refused_by_ok) return {true, {}, false, std::move(*parsed)};

  std::string text = kSyncRefused;
  if (parsed->is_object()) {
    const auto message = parsed->find("message");
    if (message != parsed->end() && message->is_string()) text = message->get<std::string>();
  }
  // The status alone decides blocking: a 200 with `ok` false fails without blocking, while a 409
  // blocks whatever its JSON says.
  return {false, std::move(text), is_final_refusal(reply.status), {}};
}

}  // namespace tambolin
