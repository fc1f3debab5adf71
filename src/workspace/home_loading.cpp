#include "workspace/home_loading.h"

#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/service_request.h"
#include "library/local_availability.h"
#include "library/offline_home.h"
#include "workspace/home_view.h"
#include "workspace/library_services.h"
#include "workspace/sealed_record.h"
#include "workspace/store_rows.h"
#include "workspace/store_texts.h"
#include "workspace/view_cache.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

// The view from the offline copy, for an account signed in without a connection whose store
// has no snapshot yet.
Result<Json> load_from_offline_copy(const AppHandle& app, Session& session,
                                    const SignedInSession& copy, WorkspaceStore& store) {
  auto home = open_offline_home(app, copy.email, copy.key);
  if (!home) return fail(home.error());
  // The view is built on an object; any other value is as damaged as unreadable JSON.
  if (!home->is_object()) return fail(kOfflineHomeDamaged);
  if (auto saved = save_snapshot(store, *home); !saved) return fail(saved.error());
  auto view = load_workspace_view(store);
  if (!view) return fail(view.error());
  if (!*view) return fail(kNoLocalHome);
  return publish_home(app, session, copy, std::move(**view), /*offline=*/true);
}

// Whether the session still belongs to the copy's account and key.
Status signed_in_as(Session& session, const SignedInSession& copy) {
  auto held = session.lock();
  if (!held) return fail(held.error());
  const auto& signed_in = held->signed_in();
  if (!signed_in || !signed_in->same_account_as(copy)) return fail(kSessionChanged);
  return ok();
}

}  // namespace

Result<Json> load_home(const AppHandle& app, Session& session) {
  return load_home_view(app, session);
}

Result<SharedJson> load_home_view_shared(const AppHandle& app, Session& session) {
  auto copy = current_session(session);
  if (!copy) return fail(copy.error());
  auto published = publish_cached_view(app, session, *copy, carried_offline_flag(*copy));
  if (!published) return fail(published.error());
  if (*published) return std::move(**published);
  if (copy->id_token) return fetch_home_shared(app, session);
  auto store = open_workspace(app, *copy);
  if (!store) return fail(store.error());
  auto loaded = load_from_offline_copy(app, session, *copy, *store);
  if (!loaded) return fail(loaded.error());
  return std::make_shared<const Json>(std::move(*loaded));
}

Result<Json> load_home_view(const AppHandle& app, Session& session) {
  auto view = load_home_view_shared(app, session);
  if (!view) return fail(view.error());
  return **view;
}

Result<Json> fetch_home(const AppHandle& app, Session& session) {
  auto view = fetch_home_shared(app, session);
  if (!view) return fail(view.error());
  return **view;
}

Result<SharedJson> fetch_home_shared(const AppHandle& app, Session& session) {
  auto client = build_http_client(app.settings.api_timeout);
  if (!client) return fail(client.error());
  return fetch_home_shared(app, session, *client);
}

Result<SharedJson> fetch_home_shared(const AppHandle& app, Session& session, HttpClient& client) {
  auto first = current_session(session);
  if (!first) return fail(first.error());
  auto token = require_id_token(session);
  if (!token) return fail(token.error());

  Json body = Json::object();
  body["id_token"] = std::move(*token);
  body["platform"] = "windows";
  // The availability pass adds members to the imported tracks of both views the cache keeps:
  // they count toward the reading limits with the reply's own values.
  const JsonReadRules rules{.refuse_repeated_members = false,
                            .on_top_level_member = {},
                            .added_to_object = availability_values_added,
                            .bound_memory_by_size = true};
  // Most fetches (every background sync of an unchanged library) bring back the very text that
  // is stored: it is then neither read, stored nor published anew.
  const KnownReply stored_already = [&app, &first](std::string_view text) {
    return snapshot_holds_text(app, *first, text);
  };
  auto reply = post_api_reply(client, app.settings.api_base + "/app-home.php", body, rules, stored_already);
  if (!reply) return fail(reply.error());
  // A reply of any other shape would become a snapshot that no view can be built on.
  if (!reply->known && !reply->value.is_object()) return fail(kInvalidServerReply);

  // Both stored copies seal the reply's own text, which reads back as the same record: writing
  // the whole library as JSON again would cost more than sealing it. The offline copy is
  // written beside the snapshot, as both wait mostly for the disk; it is a convenience, so its
  // failure does not stop the fetch, but the fetch answers only once it is written. A copy that
  // holds the text already is left as it is.
  const std::string& text = reply->text;
  std::future<Status> offline_copy = std::async(std::launch::async, [&app, &first, &text] {
    return save_offline_home_text(app, *first, text);
  });

  auto published = [&]() -> Result<SharedJson> {
    // A sign-out during the request is a change of session like any other; only a poisoned
    // lock keeps its own text.
    if (auto still_same = signed_in_as(session, *first); !still_same) return fail(still_same.error());
    if (reply->known) return publish_unchanged_home(app, session, *first, /*offline=*/false);
    auto sealed = seal_json_text(first->key, text);
    if (!sealed) return fail(sealed.error());
    return store_fetched_home(app, session, *first, std::move(reply->value), *sealed, /*offline=*/false);
  }();
  (void)offline_copy.get();
  return published;
}

}  // namespace tambolin
