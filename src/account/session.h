#pragma once
// The account layer's one piece of process-wide state: who is signed in, with which identity
// token, the home view last published and the library key.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/json.h"
#include "core/result.h"

namespace tambolin {

inline constexpr const char* kSessionUnavailable = "Sesión no disponible.";
inline constexpr const char* kSignInAgain = "Inicia sesión nuevamente.";
inline constexpr const char* kConnectAndSignInAgain = "Conéctate e inicia sesión nuevamente.";
inline constexpr const char* kSessionChanged = "La sesión cambió.";

// The last published home view. A published view is never changed afterwards, so copies of the
// session share it instead of copying a whole library on every command.
class SharedView {
 public:
  SharedView() = default;
  SharedView(std::nullopt_t) {}  // NOLINT: reads like the optional it replaces
  SharedView(Json value) : value_(std::make_shared<const Json>(std::move(value))) {}  // NOLINT
  SharedView(std::optional<Json> value) {  // NOLINT
    if (value) value_ = std::make_shared<const Json>(std::move(*value));
  }
  SharedView(std::shared_ptr<const Json> value) : value_(std::move(value)) {}  // NOLINT

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const Json& operator*() const { return *value_; }
  const Json* operator->() const { return value_.get(); }
  void reset() { value_.reset(); }
  const std::shared_ptr<const Json>& shared() const { return value_; }

  friend bool operator==(const SharedView& view, const Json& value) {
    return view.value_ && *view.value_ == value;
  }
  friend bool operator==(const SharedView& a, const SharedView& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }

 private:
  std::shared_ptr<const Json> value_;
};

struct SignedInSession {
  std::string email;                    // normalised e-mail; names every per-account file
  std::optional<std::string> id_token;  // absent when opened without the identity service
  SharedView home;                      // the last published home view, whatever JSON it is
  Key key{};                            // the account's library key

  // A session stays the same while its account and key do; the token and view change within it.
  bool same_account_as(const SignedInSession& other) const {
    return email == other.email && key == other.key;
  }
};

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
