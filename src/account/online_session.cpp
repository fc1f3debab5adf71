/*
 * Saves the session to disk before taking the session lock, so the file work is done outside it
 * and a failed save leaves the in-memory session untouched.
 */
#include "account/online_session.h"

#include <optional>
#include <utility>

#include "account/saved_session.h"

namespace tambolin {

Status keep_online_session(const AppHandle& app, Session& session, const std::string& email,
                           FirebaseLogin login, const Key& key) {
  if (auto saved = save_session(app, SavedSession{email, login.refresh_token, key}); !saved) {
    return fail(saved.error());
  }
  auto held = lock_session(session);
  if (!held) return fail(held.error());
  // The refresh token is not held here; it goes only into the saved session.
  held->signed_in() = SignedInSession{email, std::move(login.id_token), std::nullopt, key};
  return ok();
}

}  // namespace tambolin
