#pragma once
// The one door of every loopback listener: a request counts as the window's own only when its
// target starts with the listener's random token and it names the listener's exact address as
// its Host. Another local program cannot guess the token; a page elsewhere that reached the
// port through a rebound host name sends its own host.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tambolin {

// The rest of `target` after "/<token>", starting with the "/" that must follow the token, or
// nothing when the target does not start with "/<token>/". The token is compared in constant
// time so that it cannot be found byte by byte from response times.
std::optional<std::string_view> path_after_token(std::string_view target, std::string_view token);

// True when exactly one Host value was sent and it is "127.0.0.1:<port>".
bool host_is_ours(std::span<const std::string_view> host_values, std::uint16_t port);

}  // namespace tambolin
