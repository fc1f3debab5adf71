#include "workspace/sync_engine.h"

#include <optional>
#include <string>
#include <utility>

#include "account/http_client.h"
#include "account/token_renewal.h"
#include "platform/lock_file.h"
#include "workspace/home_loading.h"
#include "workspace/home_view.h"
#include "workspace/json_equality.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"
#include "workspace/sync_requests.h"
#include "workspace/view_cache.h"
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

// A run that ends without a fresh record: records the failure (blocking the operation when an
// id is given), folds what the service accepted into the snapshot, since no fetch replaces it
// now, and answers the local view.
Result<SharedJson> record_failure_and_show(const AppHandle& app, Session& session, WorkspaceStore& store,
                                           const SignedInSession& run,
                                           const std::optional<std::string>& blocked_id,
                                           const std::string& text, bool offline) {
  if (auto recorded = record_sync_error(store, blocked_id, text); !recorded) {
    return fail(recorded.error());
  }
  if (auto folded = fold_acknowledged(store); !folded) return fail(folded.error());
  auto published = publish_cached_view(app, session, run, offline);
  if (!published) return fail(published.error());
  if (!*published) return fail(kNoLocalHome);
  return std::move(**published);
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

// One client for the whole run, the final fetch included, built when the first request goes
// out, so that its connection to the service is reused.
class RunClient {
 public:
  explicit RunClient(const AppHandle& app) : app_(app) {}

  // The client; one that cannot be built is a failure of the run, not of a request.
  Result<HttpClient*> client() {
    if (!client_) {
      auto built = build_http_client(app_.settings.api_timeout);
      if (!built) return fail(built.error());
      client_.emplace(std::move(*built));
    }
    return &*client_;
  }

  Result<SyncOutcome> send(const std::string& endpoint, const Json& body) {
    auto client = this->client();
    if (!client) return fail(client.error());
    const HttpReply reply = (*client)->post(app_.settings.api_base + "/" + endpoint,
                                            {{"Content-Type", "application/json"}}, to_json_text(body));
    return classify_sync_reply(reply);
  }

 private:
  const AppHandle& app_;
  std::optional<HttpClient> client_;
};

// While the queue is pushed, each acknowledgement commits without waiting for the disk. A
// program that is killed keeps every commit (the system holds it), so at most the operation
// in flight is sent again; only a power loss or a crash of the system can take back the last
// acknowledgements, whose operations are then sent again. The next full commit on the store
// (the fetched snapshot, a fold, a recorded failure, an edit) writes them to the disk with it.
class AcknowledgementsUnsynced {
 public:
  explicit AcknowledgementsUnsynced(WorkspaceStore& store) : store_(store) {
    (void)execute_store_batch(store_, "PRAGMA synchronous=NORMAL;");
  }
  ~AcknowledgementsUnsynced() { (void)execute_store_batch(store_, "PRAGMA synchronous=FULL;"); }
  AcknowledgementsUnsynced(const AcknowledgementsUnsynced&) = delete;
  AcknowledgementsUnsynced& operator=(const AcknowledgementsUnsynced&) = delete;

 private:
  WorkspaceStore& store_;
};

// How pushing the queue ended.
struct PushEnd {
  enum class Kind {
    sent,            // every entry was sent, or a blocked one was met: the run fetches
    request_failed,  // the service did not accept an entry: the failure is recorded
    stopped,         // the run ends with `text` and records nothing
  };
  Kind kind = Kind::sent;
  std::string text;
  bool blocks = false;  // request_failed with a final refusal of `operation_id`
  std::string operation_id;
};

PushEnd stopped(std::string text) { return PushEnd{PushEnd::Kind::stopped, std::move(text), false, {}}; }

PushEnd push_queue(Session& session, const SignedInSession& run, WorkspaceStore& store,
                   std::vector<OutboxEntry>& queue, RunClient& client) {
  const AcknowledgementsUnsynced unsynced(store);
  for (OutboxEntry& entry : queue) {
    if (entry.blocked) break;
    if (auto same = same_session(session, run); !same) return stopped(same.error());

    std::optional<SyncRequest> request = sync_request_for(entry.operation);
    if (!request) return stopped(kUnknownLocalChange);
    auto token = require_id_token(session);
    if (!token) return stopped(token.error());
    request->body["id_token"] = std::move(*token);

    auto outcome = client.send(request->endpoint, request->body);
    if (!outcome) return stopped(outcome.error());
    // A sign-out or another account meanwhile: the outcome is neither recorded nor folded.
    if (auto same = same_session(session, run); !same) return stopped(same.error());

    if (!outcome->accepted) {
      return PushEnd{PushEnd::Kind::request_failed, std::move(outcome->text), outcome->blocks,
                     entry.operation.id};
    }
    take_service_tracks(entry.operation, outcome->reply);
    // Done before the next request leaves: a run that is killed sends again at most the one
    // in flight.
    if (auto done = acknowledge_operation(store, entry.operation); !done) return stopped(done.error());
  }
  return PushEnd{};
}

}  // namespace

SyncRunClaim::SyncRunClaim() : owns_(!workspace_sync_busy.exchange(true)) {}

SyncRunClaim::~SyncRunClaim() {
  if (owns_) workspace_sync_busy.store(false, std::memory_order_release);
}

bool workspace_sync_running() { return workspace_sync_busy.load(); }

Result<std::optional<LockFile>> take_account_sync_lock(const AppHandle& app, const SignedInSession& account) {
  auto file = workspace_sync_lock_path(app, account);
  if (!file) return fail(file.error());
  return LockFile::take(*file, LockFile::Wait::no, kCannotCreateWorkspaceFolder);
}

Result<SharedJson> sync_outbox_shared(const AppHandle& app, Session& session, bool retry) {
  const SyncRunClaim claim;
  if (!claim.owns()) return load_home_view_shared(app, session);

  auto run = current_session(session);
  if (!run) return fail(run.error());
  // The same claim against the other copies of the program on this account, held as long:
  // a second copy meets a run going on just as a second call of this process does.
  auto across_copies = take_account_sync_lock(app, *run);
  if (!across_copies) return fail(across_copies.error());
  if (!*across_copies) return load_home_view_shared(app, session);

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
  RunClient client(app);
  const PushEnd end = push_queue(session, *run, *store, *queue, client);
  if (end.kind == PushEnd::Kind::request_failed) {
    const std::optional<std::string> blocked_id =
        end.blocks ? std::optional<std::string>(end.operation_id) : std::nullopt;
    return record_failure_and_show(app, session, *store, *run, blocked_id, end.text, /*offline=*/!end.blocks);
  }
  if (end.kind == PushEnd::Kind::stopped) {
    // No fetch will replace the snapshot: what was accepted before is folded into it.
    if (auto folded = fold_acknowledged(*store); !folded) return fail(folded.error());
    return fail(end.text);
  }

  auto fetched = [&]() -> Result<SharedJson> {
    auto fetch_client = client.client();
    if (!fetch_client) return fail(fetch_client.error());
    return fetch_home_shared(app, session, **fetch_client);
  }();
  if (fetched) return fetched;
  return record_failure_and_show(app, session, *store, *run, std::nullopt, fetched.error(), true);
}

Result<Json> sync_outbox(const AppHandle& app, Session& session, bool retry) {
  auto view = sync_outbox_shared(app, session, retry);
  if (!view) return fail(view.error());
  return **view;
}

}  // namespace tambolin
