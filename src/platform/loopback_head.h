#pragma once
// Reading one request head on a loopback listener: the size cap, the end marker, and the
// plain split of the head into method, target and header fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/header_list.h"

namespace tambolin {

inline constexpr std::size_t kLoopbackHeadLimit = 8192;
inline constexpr std::size_t kLoopbackReadPiece = 1024;  // the most one read takes

// One request as read from a connection.
struct LoopbackRequest {
  std::string held;    // every byte read: the head and whatever came with it in the same reads
  std::string method;  // the request line's first word, "" when it has none
  std::string target;  // its second word, "" when it has none
  HeaderList headers;  // lines with a ":" up to the blank line; names as sent, values trimmed
  std::uint16_t port = 0;  // the listener's own port, which a request from the window names as its Host
};

enum class HeadProgress { incomplete, complete, too_large };

// Where the bytes held so far stand, tested after each read: the size first, so a read that
// takes the total past the cap is refused even when the end marker arrived in it.
HeadProgress head_progress(std::string_view held);

// Splits a complete head (`held` holds CR LF CR LF) into the request's fields. Words of the
// request line are separated by spaces and tabs; header values lose their spaces and tabs at
// both ends; a line without ":" is skipped.
LoopbackRequest parse_loopback_request(std::string held, std::uint16_t port);

}  // namespace tambolin
