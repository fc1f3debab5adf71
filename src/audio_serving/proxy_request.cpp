/*
 * Checks the bytes read from a page's connection and yields either a request to relay or the
 * status code that refuses it. The text is split at CR LF, then the method, token, Host, query,
 * item id and Range are tested in turn; the first failure returns, so the order decides which code
 * a request with several faults gets. The work is done on views into the held bytes, and strings
 * are copied only for an accepted request, which can therefore outlive the buffer. The range
 * parser serves twice: as a yes or no test here, and for its numbers when the relay maps a page's
 * range into a windowed source.
 */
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

// The relay appends the id to the service's URL without escaping, so this set must stay free of
// characters such as "&", "%" and "#" that mean something there.
bool is_item_id(std::string_view id) {
  if (id.size() < kMinItemId || id.size() > kMaxItemId) return false;
  for (const char c : id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Gives at least one line even for empty text, which `lines.front()` relies on. A lone LF does not
// split, and text ending in CR LF yields a last empty line.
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
  // Index 0 is the request line. Repeated Host lines are all collected, so the door check sees
  // each of them.
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const auto header = header_of(lines[i]);
    if (header && same_header_name(header->name, "host")) hosts.push_back(header->value);
  }
  return hosts;
}

// One leading "+" is dropped; "+" alone and empty text are refused.
std::optional<std::uint64_t> range_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned arithmetic would wrap silently: after
    // 1844674407370955161 a digit 5 still fits (the 64-bit maximum), a 6 does not.
    if (value > (~std::uint64_t{0} - digit) / 10) return std::nullopt;  // would overflow 64 bits
    value = value * 10 + digit;
  }
  return value;
}

// "start=" and 1 to 6 decimal digits: the millionths a windowed source skips.
std::optional<std::uint32_t> window_start_of(std::string_view query) {
  constexpr std::string_view kKey = "start=";
  if (!query.starts_with(kKey)) return std::nullopt;
  query.remove_prefix(kKey.size());
  // Six digits give at most 999999, which keeps the value below kWindowStartScale and within 32
  // bits. "start=250000" skips a quarter; "start=5" is five millionths, not padded.
  if (query.empty() || query.size() > 6) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : query) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

// Splits at the first dash, so a list such as "bytes=0-1,5-6" leaves "1,5-6" as the end and fails
// on the comma. "bytes=-500" has an empty start and becomes a suffix of 500.
std::optional<ByteRangeValue> parse_byte_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view start_text = value.substr(0, dash);
  const std::string_view end_text = value.substr(dash + 1);
  if (start_text.empty()) {
    const auto suffix = range_number(end_text);
    // "bytes=-" has no number and "bytes=-0" asks for no bytes; both are refused.
    if (!suffix || *suffix == 0) return std::nullopt;
    return ByteRangeValue{.first = std::nullopt, .last = std::nullopt, .suffix = suffix};
  }
  const auto start = range_number(start_text);
  if (!start) return std::nullopt;
  if (end_text.empty()) return ByteRangeValue{.first = start, .last = std::nullopt, .suffix = std::nullopt};
  const auto end = range_number(end_text);
  // Both ends are inclusive, so "bytes=5-5" is one byte and is accepted.
  if (!end || *end < *start) return std::nullopt;
  return ByteRangeValue{.first = start, .last = end, .suffix = std::nullopt};
}

bool is_acceptable_range(std::string_view value) { return parse_byte_range(value).has_value(); }

ProxyRequestCheck check_proxy_request(std::string_view held, std::string_view token, std::uint16_t port) {
  // Covers everything held, so invalid bytes after the head refuse the request too.
  if (!is_valid_utf8(held)) return std::unexpected<std::uint16_t>(400);
  const std::vector<std::string_view> lines = lines_of(held);

  const std::vector<std::string_view> words = split_at_unicode_space(lines.front());
  if (words.empty() || words[0] != "GET") return std::unexpected<std::uint16_t>(405);
  if (words.size() < 2) return std::unexpected<std::uint16_t>(403);
  const auto path = path_after_token(words[1], token);
  if (!path || !host_is_ours(host_values(lines), port)) return std::unexpected<std::uint16_t>(403);
  // Relies on the path after the token not being empty, since `substr(1)` would throw on an empty
  // view.
  std::string_view item_id = path->substr(1);
  std::optional<std::uint32_t> window_start;
  // The query is cut off before the id is tested, as "?" is not an id character.
  // "ab12?start=250000" gives the id "ab12" and 250000; "ab12?" has an empty query and is refused.
  if (const auto question = item_id.find('?'); question != std::string_view::npos) {
    window_start = window_start_of(item_id.substr(question + 1));
    if (!window_start) return std::unexpected<std::uint16_t>(400);
    item_id = item_id.substr(0, question);
  }
  if (!is_item_id(item_id)) return std::unexpected<std::uint16_t>(400);

  // Every later line counts, the blank end of the head and what followed it included.
  std::optional<std::string_view> range;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto header = header_of(lines[i]);
    if (!header || !same_header_name(header->name, "range")) continue;
    // `range` is already set when a second Range line comes, so even an identical repeat gets 416.
    if (range || !is_acceptable_range(header->value)) return std::unexpected<std::uint16_t>(416);
    range = header->value;
  }

  ProxyRequest request{.item_id = std::string(item_id), .range = std::nullopt, .window_start = window_start};
  if (range) request.range = std::string(*range);
  return request;
}

}  // namespace tambolin
