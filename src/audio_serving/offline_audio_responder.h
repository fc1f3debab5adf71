#pragma once
// Serves a downloaded item on the audio scheme: decrypts only the chunks that cover the asked
// byte range and answers 206 with at most 1 MiB.
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "platform/app_handle.h"
#include "platform/audio_scheme.h"

namespace tambolin {

// The answer for `item_id` (already checked by the scheme handler) and the request's Range
// value (nullopt when the request has none), or nullopt when the item cannot be served: not
// listed by a downloaded playlist that still holds it, unreadable, damaged, sealed under
// another key, or an unacceptable range. The caller answers nullopt with a bare 404.
std::optional<AudioResponse> serve_offline_item(const AppHandle& app, const SignedInSession& session,
                                                std::string_view item_id,
                                                const std::optional<std::string>& range);

// The same for whoever is signed in to `session` now. The home view is consulted under the
// session's lock, for the few playlists that list the item, instead of being copied: a copy
// of a large library per request would cost more than the audio it serves.
std::optional<AudioResponse> serve_offline_item(const AppHandle& app, Session& session,
                                                std::string_view item_id,
                                                const std::optional<std::string>& range);

}  // namespace tambolin
