#include "workspace/play_event_upload.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "account/service_request.h"
#include "platform/lock_file.h"
#include "workspace/store_rows.h"
#include "workspace/store_texts.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

std::atomic<bool> play_sync_busy{false};

// Holds the upload flag when it was free and frees it on every way out.
class PlayUploadClaim {
 public:
  PlayUploadClaim() : owns_(!play_sync_busy.exchange(true)) {}
  ~PlayUploadClaim() {
    if (owns_) play_sync_busy.store(false, std::memory_order_release);
  }
  PlayUploadClaim(const PlayUploadClaim&) = delete;
  PlayUploadClaim& operator=(const PlayUploadClaim&) = delete;
  bool owns() const { return owns_; }

 private:
  bool owns_;
};

// The texts of `accepted`, in reply order; anything else accepts nothing.
std::vector<std::string> accepted_ids(const Json& reply) {
  std::vector<std::string> ids;
  if (!reply.is_object()) return ids;
  const auto accepted = reply.find("accepted");
  if (accepted == reply.end() || !accepted->is_array()) return ids;
  for (const Json& id : *accepted) {
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  return ids;
}

}  // namespace

Result<Json> sync_local_plays(const AppHandle& app, Session& session) {
  const PlayUploadClaim claim;
  if (!claim.owns()) return Json(nullptr);

  auto first = current_session(session);
  if (!first) return fail(first.error());
  // The same claim against the other copies of the program on this account, held as long: two
  // copies uploading one batch would send every play twice.
  auto lock_file = play_upload_lock_path(app, *first);
  if (!lock_file) return fail(lock_file.error());
  auto across_copies = LockFile::take(*lock_file, LockFile::Wait::no, kCannotCreateWorkspaceFolder);
  if (!across_copies) return fail(across_copies.error());
  if (!*across_copies) return Json(nullptr);

  std::vector<Json> batch;
  {
    auto store = open_workspace(app, *first);
    if (!store) return fail(store.error());
    auto events = next_play_events(*store);
    if (!events) return fail(events.error());
    batch = std::move(*events);
  }  // the store is closed while the request is in flight
  if (batch.empty()) return Json(nullptr);

  auto token = require_id_token(session);
  if (!token) return fail(token.error());
  Json body = Json::object();
  body["id_token"] = std::move(*token);
  body["events"] = Json(std::move(batch));
  auto reply = post_api_json(app.settings, app.settings.api_base + "/app-local-play-events.php", body);
  if (!reply) return fail(reply.error());

  auto again = current_session(session);
  if (!again) return fail(again.error());
  if (!again->same_account_as(*first)) return fail(kSessionChanged);

  auto store = open_workspace(app, *first);
  if (!store) return fail(store.error());
  if (auto deleted = delete_play_events(*store, accepted_ids(*reply)); !deleted) {
    return fail(deleted.error());
  }
  return Json(nullptr);
}

}  // namespace tambolin
