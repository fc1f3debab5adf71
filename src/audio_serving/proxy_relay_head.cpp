/*
 * Decides from a service reply's status and headers alone what head the page receives, or which
 * bare error status replaces it. The checks run in a fixed order, status, content type, then
 * window, and text is built once they have passed. Header values are read through one lookup that
 * lets only visible ASCII out, so no copied value can carry a CR or LF into the page's head.
 */
#include "audio_serving/proxy_relay_head.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tambolin {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Folds ASCII letters only, so the result does not depend on the locale.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Bytes 0x20 to 0x7E and tab: what a header value may hold to be copied as text.
bool is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

}  // namespace

// The search stops at the first match: when that value is not visible ASCII the answer is nullopt,
// even if a later field of the same name is readable. The view points into `head`, which must
// outlive it.
std::optional<std::string_view> upstream_field(const UpstreamHead& head, std::string_view name) {
  for (const auto& [field, value] : head.headers) {
    if (!same_name(field, name)) continue;
    if (!is_visible_ascii(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::expected<RelayHead, std::uint16_t> relay_head_for(const UpstreamHead& head,
                                                       const std::optional<WindowReply>& window) {
  if (head.status != 200 && head.status != 206) {
    // 404 stays 404, while 204 or 302 becomes 400. The upper bound keeps the cast to 16 bits from
    // changing the code.
    const auto code = head.status >= 401 && head.status <= 0xFFFF ? static_cast<std::uint16_t>(head.status)
                                                                  : std::uint16_t{400};
    return std::unexpected(code);
  }

  // An absent type, or one that cannot be read as text, is sent as plain bytes.
  const std::string_view content_type = upstream_field(head, "content-type").value_or(kOctetStream);
  // An absent type was replaced above, so an empty one here was sent as an empty header.
  if (content_type.empty()) return std::unexpected<std::uint16_t>(502);
  // The match is case-sensitive and exact: "Audio/mpeg" and "application/octet-stream; x=1" both
  // give 502.
  if (!content_type.starts_with("audio/") && content_type != kOctetStream) {
    return std::unexpected<std::uint16_t>(502);
  }

  long status = head.status;
  std::optional<std::string> content_range;
  if (const auto value = upstream_field(head, "content-range")) content_range = std::string(*value);
  if (window) {
    // A service that ignored the range would send the item from its first byte.
    if (head.status != 206 || !content_range) return std::unexpected<std::uint16_t>(502);
    content_range = window_content_range(*content_range, window->window);
    if (!content_range) return std::unexpected<std::uint16_t>(502);
    // The range was the proxy's own, so a page that sent none gets a plain 200 without
    // Content-Range. The Content-Length passed below still fits, as it counts this reply's body.
    if (!window->page_asked_range) {
      status = 200;
      content_range.reset();
    }
  }

  RelayHead relay;
  relay.fixed_lines = "HTTP/1.1 " + std::to_string(status) + " OK\r\n";
  relay.fixed_lines += "Content-Type: ";
  relay.fixed_lines += content_type;
  relay.fixed_lines +=
      "\r\nAccept-Ranges: bytes\r\n"
      "Cache-Control: private, no-store\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Connection: close\r\n"
      "X-Content-Type-Options: nosniff\r\n";
  // Without a length the page finds the body's end by the connection closing.
  if (const auto length = upstream_field(head, "content-length")) {
    relay.passed_lines.push_back("content-length: " + std::string(*length) + "\r\n");
  }
  if (content_range) relay.passed_lines.push_back("content-range: " + *content_range + "\r\n");
  return relay;
}

}  // namespace tambolin
