#pragma once
// The program's one loopback audio proxy: media elements cannot send the account's identity
// token, so the page gets URLs on 127.0.0.1 whose first path segment is a random token, and the
// proxy fetches the service's audio with the token and this PC's device headers.
#include <cstdint>
#include <optional>
#include <string>

#include "account/session.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/audio_scheme.h"

namespace tambolin {

inline constexpr const char* kAudioProxyStartFailed = kPlayerStartFailed;

// The running proxy: its token (a random version-4 UUID, new at every program start) and the
// port the system assigned.
struct ProxyServer {
  std::string token;
  std::uint16_t port = 0;
};

// Starts the process-wide proxy on the first call and answers it; concurrent first callers
// wait for that one start. A failed start is never retried: every call answers the same
// failure text. The proxy keeps a copy of the first caller's `app` and a reference to its
// `session`, which must live as long as the process (the program has exactly one of each).
Result<ProxyServer> running_audio_proxy(const AppHandle& app, Session& session);

// For the program's exit: stops the process-wide proxy if it was started, ending the relays
// still running (their transfers aborted) and returning once they have ended. URLs handed out
// before then lead nowhere afterwards.
void stop_audio_proxy();

// "http://127.0.0.1:<port>/<token>/<item id>", starting the proxy on first use, and with
// "?start=<millionths>" for a source that skips that share of the item's audio bytes
// (proxy_window.h; below kWindowStartScale). The id goes in unchanged: callers pass ids already
// checked to be 2 to 160 ASCII letters, digits, "-" and "_". Fails with "No pudimos iniciar el
// reproductor.".
Result<std::string> audio_proxy_url(const AppHandle& app, Session& session, const std::string& item_id,
                                    std::optional<std::uint32_t> window_start = std::nullopt);

}  // namespace tambolin
