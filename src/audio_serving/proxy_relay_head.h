#pragma once
// What the loopback proxy tells the page about the service's answer, decided from the
// service's status and headers alone.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_serving/proxy_window.h"

namespace tambolin {

// The service's reply head: its status and its header fields in order, values trimmed.
struct UpstreamHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The head the page gets: the fixed lines (status to "X-Content-Type-Options"), then the
// service's length and range lines it may see, each ended by CR LF; the blank line follows.
struct RelayHead {
  std::string fixed_lines;
  std::vector<std::string> passed_lines;
};

// The first field of that name (any case) when its value is visible ASCII.
std::optional<std::string_view> upstream_field(const UpstreamHead& head, std::string_view name);

// A reply for a source that starts inside its item (proxy_window.h).
struct WindowReply {
  ItemWindow window;
  bool page_asked_range = false;  // otherwise the page gets the whole source as a 200
};

// Either the head to relay or the status of the bare error answer: the service's own code from
// 401 up and 400 below it for any status other than 200 and 206; 502 for an empty content type
// or one that is neither "audio/..." nor exactly "application/octet-stream". For a windowed
// source the service must answer 206 with a range within the window (502 otherwise), and the
// page's Content-Range counts from the window's start.
std::expected<RelayHead, std::uint16_t> relay_head_for(const UpstreamHead& head,
                                                       const std::optional<WindowReply>& window = std::nullopt);

}  // namespace tambolin
