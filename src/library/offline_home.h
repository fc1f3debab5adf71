#pragma once
// The sealed copy of the account's last home record (`home.enc` in its offline folder), opened
// when the service cannot be reached. Opening it with a password-derived key is also how an
// offline sign-in learns that the password is wrong.
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "library/signed_in_session.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kOfflineHomeDamaged = "El repertorio offline está dañado.";

// Seals the record with the session's key and replaces `home.enc` through `home.part`. When
// the existing copy does not open with this key, everything in the folder but `salt` goes
// first: it was sealed under a key this account no longer uses. Saves of one account never
// overlap within the process.
Status save_offline_home(const AppHandle& app, const SignedInSession& session, const Json& home);

// The same for a home record whose JSON text is in hand (the service's reply, which read_json
// accepted): the text is sealed as it is rather than written again. A copy that holds exactly
// this text already is left as it is.
Status save_offline_home_text(const AppHandle& app, const SignedInSession& session,
                              std::string_view home_text);

// The home record saved for the account; it must open with `key` and be a JSON object.
Result<Json> open_offline_home(const AppHandle& app, const std::string& email, const Key& key);

}  // namespace tambolin
