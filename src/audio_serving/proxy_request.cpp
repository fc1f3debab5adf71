#include "audio_serving/proxy_request.h"

#include <cstddef>
#include <vector>

#include "audio_serving/utf8_words.h"
#include "core/unicode_trim.h"
#include "platform/header_list.h"
#include "platform/loopback_door.h"

namespace tambolin {
namespace {

constexpr std::size_t kMinItemId = 2;
constexpr std::size_t kMaxItemId = 160;

bool is_item_id(std::string_view id) {
  if (id.size() < kMinItemId || id.size() > kMaxItemId) return false;
  for (const char c : id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = text.find("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 2);
  }
}

// A header line split as the proxy reads it: the name untrimmed, the value trimmed.
struct HeaderLine {
  std::string_view name;
  std::string_view value;
};

std::optional<HeaderLine> header_of(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return HeaderLine{line.substr(0, colon), trim_unicode_space(line.substr(colon + 1))};
}

// The values of the Host lines of the head (up to its blank line), for the shared door check.
std::vector<std::string_view> host_values(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> hosts;
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const auto header = header_of(lines[i]);
    if (header && same_header_name(header->name, "host")) hosts.push_back(header->value);
  }
  return hosts;
}

std::optional<unsigned long long> range_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned long long>(c - '0');
    if (value > (~0ULL - digit) / 10) return std::nullopt;  // would overflow 64 bits
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

bool is_acceptable_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return false;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view start_text = value.substr(0, dash);
  const std::string_view end_text = value.substr(dash + 1);
  if (start_text.empty()) {
    const auto suffix = range_number(end_text);
    return suffix && *suffix > 0;
  }
  const auto start = range_number(start_text);
  if (!start) return false;
  if (end_text.empty()) return true;
  const auto end = range_number(end_text);
  return end && *end >= *start;
}

ProxyRequestCheck check_proxy_request(std::string_view held, std::string_view token, std::uint16_t port) {
  if (!is_valid_utf8(held)) return std::unexpected<std::uint16_t>(400);
  const std::vector<std::string_view> lines = lines_of(held);

  const std::vector<std::string_view> words = split_at_unicode_space(lines.front());
  if (words.empty() || words[0] != "GET") return std::unexpected<std::uint16_t>(405);
  if (words.size() < 2) return std::unexpected<std::uint16_t>(403);
  const auto path = path_after_token(words[1], token);
  if (!path || !host_is_ours(host_values(lines), port)) return std::unexpected<std::uint16_t>(403);
  const std::string_view item_id = path->substr(1);
  if (!is_item_id(item_id)) return std::unexpected<std::uint16_t>(400);

  // Every later line counts, the blank end of the head and what followed it included.
  std::optional<std::string_view> range;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto header = header_of(lines[i]);
    if (!header || !same_header_name(header->name, "range")) continue;
    if (range || !is_acceptable_range(header->value)) return std::unexpected<std::uint16_t>(416);
    range = header->value;
  }

  ProxyRequest request{.item_id = std::string(item_id), .range = std::nullopt};
  if (range) request.range = std::string(*range);
  return request;
}

}  // namespace tambolin
