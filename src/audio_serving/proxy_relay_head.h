#pragma once
// What the loopback proxy tells the page about the service's answer, decided from the
// service's status and headers alone.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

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

// Either the head to relay or the status of the bare error answer: the service's own code from
// 401 up and 400 below it for any status other than 200 and 206; 502 for an empty content type
// or one that is neither "audio/..." nor exactly "application/octet-stream".
std::expected<RelayHead, std::uint16_t> relay_head_for(const UpstreamHead& head);

}  // namespace tambolin
