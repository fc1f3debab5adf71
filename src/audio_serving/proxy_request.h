#pragma once
// The loopback proxy's checks of one request head, in the order the refusals are tested.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tambolin {

// One byte range as a Range value "bytes=..." gives it: `first` and `last` (inclusive, when
// stated) for "bytes=S-" and "bytes=S-E", `suffix` alone for "bytes=-N".
struct ByteRangeValue {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> suffix;
};

// How many millionths of an item's audio bytes a source that starts inside the item skips
// (see proxy_window.h); "?start=<0 to 999999>" after the item id asks for one.
inline constexpr std::uint32_t kWindowStartScale = 1'000'000;

// A request that passed every check of its head.
struct ProxyRequest {
  std::string item_id;
  std::optional<std::string> range;  // the Range value as received, trimmed
  std::optional<std::uint32_t> window_start;  // millionths, below kWindowStartScale
};

// Either the request or the status code to refuse it with.
using ProxyRequestCheck = std::expected<ProxyRequest, std::uint16_t>;

// `held` is everything read from the connection (the head and whatever followed it in the
// same reads). Refusals: 400 invalid UTF-8, 405 a method other than "GET", 403 a target
// without "/<token>/" or a Host other than "127.0.0.1:<port>", 400 an item id that is not 2 to
// 160 ASCII letters, digits, "-" and "_" or followed by anything but "?start=" and 1 to 6
// decimal digits, 416 a second Range header or a Range value that is
// not one plain "bytes=" range.
ProxyRequestCheck check_proxy_request(std::string_view held, std::string_view token, std::uint16_t port);

// True for a Range value the proxy passes on: "bytes=S-", "bytes=S-E" with E >= S, or
// "bytes=-N" with N > 0, each number decimal digits after at most one "+", fitting 64 bits.
bool is_acceptable_range(std::string_view value);

// The numbers of a Range value `is_acceptable_range` accepts; nullopt for any other value.
std::optional<ByteRangeValue> parse_byte_range(std::string_view value);

}  // namespace tambolin
