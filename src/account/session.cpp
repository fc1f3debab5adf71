/*
 * Guards the signed-in session with one mutex, handing out copies of it or the held lock itself.
 * Every path here goes through Session::lock(), which refuses once a holder has left by an
 * exception.
 */
#include "account/session.h"

#include <utility>

namespace tambolin {

Json SessionSummary::to_json() const {
  Json out = Json::object();
  out["email"] = email;
  out["offline"] = offline;
  return out;
}

// The number of exceptions in flight is kept so that a lock taken during unwinding, with 1 at
// entry and 1 at exit, does not poison the session.
Session::Lock::Lock(Session& session)
    : lock_(session.mutex_),
      signed_in_(&session.signed_in_),
      poisoned_(&session.poisoned_),
      exceptions_at_entry_(std::uncaught_exceptions()) {}

Session::Lock::Lock(Lock&& other) noexcept
    : lock_(std::move(other.lock_)),
      signed_in_(other.signed_in_),
      poisoned_(other.poisoned_),
      exceptions_at_entry_(other.exceptions_at_entry_) {}

Session::Lock::~Lock() {
  // Leaving by an exception means an update may be half done: nobody may read it again.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) *poisoned_ = true;
}

Result<Session::Lock> Session::lock() {
  Lock held(*this);
  if (poisoned_) return fail(kSessionUnavailable);
  return held;
}

Result<SignedInSession> current_session(Session& session) {
  auto held = session.lock();
  if (!held) return fail(held.error());
  const auto& signed_in = held->signed_in();
  if (!signed_in) return fail(kSignInAgain);
  // The result is copied before `held` is destroyed, so the copy is made under the lock.
  return *signed_in;
}

Result<std::string> require_id_token(Session& session) {
  auto held = session.lock();
  if (!held) return fail(held.error());
  const auto& signed_in = held->signed_in();
  if (!signed_in || !signed_in->id_token) return fail(kConnectAndSignInAgain);
  return *signed_in->id_token;
}

Result<Session::Lock> lock_session(Session& session) { return session.lock(); }

}  // namespace tambolin
