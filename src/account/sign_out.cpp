#include "account/sign_out.h"

#include <optional>
#include <utility>

#include "account/saved_session.h"

namespace tambolin {

Result<Json> sign_out(const AppHandle& app, Session& session) {
  std::optional<SignedInSession> ended;
  {
    auto held = lock_session(session);
    if (!held) return fail(held.error());
    // Moved out under the lock and dropped after it: the lock is never held for file work.
    ended = std::exchange(held->signed_in(), std::nullopt);
  }
  clear_saved_session(app);
  ended.reset();
  return Json(nullptr);
}

}  // namespace tambolin
