#pragma once
// Answers the audio scheme's requests for imported tracks from the MP3 copy kept on this PC,
// one bounded byte window at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "platform/app_handle.h"
#include "platform/audio_scheme.h"

namespace tambolin {

// The largest answer, and the largest answer to a request that starts at byte 0 (a player's
// first probe), so that no request makes the program read a whole file into memory.
inline constexpr std::uint64_t kLocalWindowLimit = 1048576;
inline constexpr std::uint64_t kLocalFirstWindowLimit = 131072;

// Turns the request's Range value into either "bytes=S-L" (L >= S, L - S below the window
// limit) or "bytes=-N" (1 <= N <= 1048576). No value counts as "bytes=0-". Nullopt for any
// value this responder does not serve (several ranges, a reversed range, an empty suffix,
// another unit, a number that overflows 64 bits).
std::optional<std::string> normalize_range_header(std::optional<std::string_view> range);

// Only the status, no header, an empty body.
AudioResponse local_status_response(int status);

// The imported track `local_id` of the signed-in account, served 206 with the window the
// Range value asks for; every failure is a bare status (503 store, 404 unknown id or missing
// copy, 400 no imports folder, 416 unservable range, 500 short read). Never sends a failure
// text. The caller has checked that `local_id` is a local id.
AudioResponse serve_local_track(const AppHandle& app, const SignedInSession& session,
                                std::string_view local_id, const std::optional<std::string>& range);

}  // namespace tambolin
