#include "sign_in/session_restore.h"

#include <utility>

#include "account/saved_session.h"
#include "account/token_renewal.h"
#include "library/offline_home.h"
#include "workspace/purge_deleted_local_files.h"
#include "workspace/home_view.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

Result<std::optional<SessionSummary>> publish(Session& session, SignedInSession signed_in) {
  auto held = lock_session(session);
  if (!held) return fail(held.error());
  SessionSummary summary{signed_in.email, !signed_in.id_token.has_value()};
  held->signed_in() = std::move(signed_in);
  return std::optional<SessionSummary>(std::move(summary));
}

// The home view built from the store's snapshot; nullopt when the store has none. The store
// is closed before this returns.
Result<std::optional<Json>> stored_view(const AppHandle& app, const SignedInSession& working) {
  auto store = open_workspace(app, working);
  if (!store) return fail(store.error());
  return load_workspace_view(*store);
}

}  // namespace

Result<std::optional<SessionSummary>> restore_session(const AppHandle& app, Session& session) {
  auto loaded = load_saved_session(app);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return std::optional<SessionSummary>{};
  SavedSession saved = std::move(**loaded);

  // What the purge and the store see; never published itself.
  const SignedInSession working{saved.email, std::nullopt, std::nullopt, saved.key};
  if (auto purged = purge_deleted_local_files(app, working); !purged) return fail(purged.error());

  auto view = stored_view(app, working);
  if (!view) return fail(view.error());
  if (*view) {
    // The library opens at once from this PC; the first sync renews the token later.
    return publish(session, SignedInSession{saved.email, std::nullopt, std::move(**view), saved.key});
  }

  RefreshOutcome outcome = refresh_id_token(app.settings, saved.refresh_token);
  switch (outcome.kind) {
    case RefreshOutcome::Kind::rejected:
      clear_saved_session(app);
      return std::optional<SessionSummary>{};
    case RefreshOutcome::Kind::failed: {
      // Why the renewal failed is not shown: the offline copy decides.
      auto home = open_offline_home(app, saved.email, saved.key);
      if (!home) return fail(home.error());
      return publish(session, SignedInSession{saved.email, std::nullopt, std::move(*home), saved.key});
    }
    case RefreshOutcome::Kind::refreshed:
      break;
  }
  saved.refresh_token = std::move(outcome.tokens.refresh_token);
  if (auto rewritten = save_session(app, saved); !rewritten) return fail(rewritten.error());
  return publish(session, SignedInSession{saved.email, std::move(outcome.tokens.id_token),
                                          std::nullopt, saved.key});
}

}  // namespace tambolin
