#include "workspace/sync_engine.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "account/http_client.h"
#include "account/token_renewal.h"
#include "workspace/home_loading.h"
#include "workspace/home_view.h"
#include "workspace/json_equality.h"
#include "workspace/snapshot_folder.h"
#include "workspace/store_rows.h"
#include "workspace/store_texts.h"
#include "workspace/sync_requests.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

std::atomic<bool> workspace_sync_busy{false};

// The session still belongs to the run's account and key; the token may have been renewed.
Status same_session(Session& session, const SignedInSession& run) {
  auto fresh = current_session(session);
  if (!fresh) return fail(fresh.error());
  if (!fresh->same_account_as(run)) return fail(kSessionChanged);
  return ok();
}

// Records the failure (blocking the operation when an id is given) and answers the local view.
Result<Json> record_failure_and_show(const AppHandle& app, Session& session, WorkspaceStore& store,
                                     const SignedInSession& run,
                                     const std::optional<std::string>& blocked_id,
                                     const std::string& text, bool offline) {
  if (auto recorded = record_sync_error(store, blocked_id, text); !recorded) {
    return fail(recorded.error());
  }
  auto loaded = load_workspace_view(store);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(kNoLocalHome);
  return publish_home(app, session, run, std::move(**loaded), offline);
}

// After an accepted "add", the service's versions of the tracks replace the queued copies of the
// same id; tracks the payload does not hold are not added.
void take_service_tracks(Operation& operation, const Json& reply) {
  if (operation.kind != operation_kind::kAdd || !reply.is_object()) return;
  const Json* served = reply.contains("tracks") ? &reply.at("tracks") : nullptr;
  if (served == nullptr || !served->is_array()) return;
  Json::array_t* queued = nullptr;
  if (operation.payload.is_object() && operation.payload.contains("tracks")) {
    queued = operation.payload.at("tracks").get_ptr<Json::array_t*>();
  }
  if (queued == nullptr) return;
  // A replaced track keeps its id, so the first track of each id stays where it was found.
  JsonIdIndex first_local;
  for (std::size_t i = 0; i < queued->size(); ++i) first_local.add(element_id((*queued)[i]), i);
  for (const Json& service_track : served->get_ref<const Json::array_t&>()) {
    if (const auto position = first_local.find(element_id(service_track))) (*queued)[*position] = service_track;
  }
}

// One client for the whole run, built when the first request goes out, so that its
// connection to the service is reused.
class RunClient {
 public:
  explicit RunClient(const AppHandle& app) : app_(app) {}

  // Sends one request; a client that cannot be built is a failure of the run, not of the
  // request.
  Result<SyncOutcome> send(const std::string& endpoint, const Json& body) {
    if (!client_) {
      auto built = build_http_client(app_.settings.api_timeout);
      if (!built) return fail(built.error());
      client_.emplace(std::move(*built));
    }
    const HttpReply reply = client_->post(app_.settings.api_base + "/" + endpoint,
                                          {{"Content-Type", "application/json"}}, to_json_text(body));
    return classify_sync_reply(reply);
  }

 private:
  const AppHandle& app_;
  std::optional<HttpClient> client_;
};

// How often at most the accepted operations are written into the snapshot during a run.
constexpr std::chrono::milliseconds kFoldInterval{300};

// The outcome of pushing the queue: nullopt when every entry was sent or a blocked one was met
// (the run goes on to the final fetch); otherwise the run's answer.
using PushOutcome = std::optional<Result<Json>>;

PushOutcome push_queue(const AppHandle& app, Session& session, const SignedInSession& run,
                       WorkspaceStore& store, std::vector<OutboxEntry>& queue) {
  RunClient client(app);
  SnapshotFolder folder(store, kFoldInterval);
  for (OutboxEntry& entry : queue) {
    if (entry.blocked) break;
    if (auto same = same_session(session, run); !same) return fail(same.error());

    std::optional<SyncRequest> request = sync_request_for(entry.operation);
    if (!request) return fail(kUnknownLocalChange);
    auto token = require_id_token(session);
    if (!token) return fail(token.error());
    request->body["id_token"] = std::move(*token);

    auto outcome = client.send(request->endpoint, request->body);
    if (!outcome) return fail(outcome.error());
    // A sign-out or another account meanwhile: the outcome is neither recorded nor folded.
    if (auto same = same_session(session, run); !same) return fail(same.error());

    if (!outcome->accepted) {
      // What was accepted before is written before the failure is recorded.
      if (auto folded = folder.finish(); !folded) return fail(folded.error());
      const std::optional<std::string> blocked_id =
          outcome->blocks ? std::optional<std::string>(entry.operation.id) : std::nullopt;
      return record_failure_and_show(app, session, store, run, blocked_id, outcome->text,
                                     /*offline=*/!outcome->blocks);
    }
    take_service_tracks(entry.operation, outcome->reply);
    folder.accept(std::move(entry.operation));
    if (auto failed = folder.failure()) return fail(*failed);
  }
  if (auto folded = folder.finish(); !folded) return fail(folded.error());
  return std::nullopt;
}

}  // namespace

SyncRunClaim::SyncRunClaim() : owns_(!workspace_sync_busy.exchange(true)) {}

SyncRunClaim::~SyncRunClaim() {
  if (owns_) workspace_sync_busy.store(false, std::memory_order_release);
}

bool workspace_sync_running() { return workspace_sync_busy.load(); }

Result<Json> sync_outbox(const AppHandle& app, Session& session, bool retry) {
  const SyncRunClaim claim;
  if (!claim.owns()) return load_home_view(app, session);

  auto run = current_session(session);
  if (!run) return fail(run.error());

  // One connection for the whole run.
  auto store = open_workspace(app, *run);
  if (!store) return fail(store.error());
  if (retry) {
    if (auto unblocked = unblock_outbox(*store); !unblocked) return fail(unblocked.error());
  }

  if (auto renewed = refresh_session(app, session); !renewed) {
    return record_failure_and_show(app, session, *store, *run, std::nullopt, renewed.error(), true);
  }

  // Read once: what is queued while this run goes on waits for the next run.
  auto queue = read_outbox(*store);
  if (!queue) return fail(queue.error());
  if (PushOutcome ended = push_queue(app, session, *run, *store, *queue)) return std::move(*ended);

  auto fetched = fetch_home(app, session);
  if (fetched) return fetched;
  return record_failure_and_show(app, session, *store, *run, std::nullopt, fetched.error(), true);
}

}  // namespace tambolin
