#pragma once
// The account layer's one piece of process-wide state: who is signed in, with which identity
// token, the home view last published and the library key.
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "library/signed_in_session.h"

namespace tambolin {

inline constexpr const char* kSessionUnavailable = "Sesión no disponible.";
inline constexpr const char* kSignInAgain = "Inicia sesión nuevamente.";
inline constexpr const char* kConnectAndSignInAgain = "Conéctate e inicia sesión nuevamente.";
inline constexpr const char* kSessionChanged = "La sesión cambió.";

// What sign-in, sign-up and restore answer the page.
struct SessionSummary {
  std::string email;
  bool offline = false;
  Json to_json() const;  // {"email":...,"offline":...} in that order
};

class Session {
 public:
  // The held lock. When the holder leaves its scope by an exception, the session is poisoned
  // for good, like a mutex whose holder died halfway through an update.
  class Lock {
   public:
    explicit Lock(Session& session);
    ~Lock();
    Lock(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;

    std::optional<SignedInSession>& signed_in() { return *signed_in_; }

   private:
    friend class Session;
    std::unique_lock<std::mutex> lock_;
    std::optional<SignedInSession>* signed_in_;
    bool* poisoned_;
    int exceptions_at_entry_;
  };

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Takes the lock; fails with "Sesión no disponible." (and releases it) when poisoned.
  Result<Lock> lock();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<SignedInSession> signed_in_;
};

// A deep copy of the signed-in session.
Result<SignedInSession> current_session(Session& session);
// Only the identity token, for service requests.
Result<std::string> require_id_token(Session& session);
// The held lock, for replacing the signed-in session.
Result<Session::Lock> lock_session(Session& session);

}  // namespace tambolin
