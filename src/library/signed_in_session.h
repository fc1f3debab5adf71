#pragma once
// Whose library is open: the signed-in account's e-mail, identity token, last published home
// view and library key. It sits below the account layer so that the library model (offline
// home record, local availability) can take it without knowing how a session is held.
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/json.h"

namespace tambolin {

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

}  // namespace tambolin
