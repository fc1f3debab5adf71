/*
 * A loopback request head is first tested for size and end marker, then split through views over
 * the held bytes, with each field copied out as its own string.
 */
#include "platform/loopback_head.h"

#include <utility>

namespace tambolin {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kBlanks = " \t";

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The next word of `line` (consumed from it), or "" when none is left.
std::string_view next_word(std::string_view& line) {
  const auto start = line.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find_first_of(kBlanks);
  // With no blank after the word, `end` is npos and the word runs to the end of the line.
  const std::string_view word = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  return word;
}

}  // namespace

HeadProgress head_progress(std::string_view held) {
  // Exactly 8192 bytes still pass; 8193 do not.
  if (held.size() > kLoopbackHeadLimit) return HeadProgress::too_large;
  return held.find(kHeadEnd) == std::string_view::npos ? HeadProgress::incomplete : HeadProgress::complete;
}

LoopbackRequest parse_loopback_request(std::string held, std::uint16_t port) {
  LoopbackRequest request;
  request.held = std::move(held);
  request.port = port;
  // The views must look into request.held, after the move: the parameter no longer holds the
  // bytes.
  const std::string_view all = request.held;
  const std::string_view head = all.substr(0, all.find(kHeadEnd));

  const auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  request.method = next_word(request_line);
  request.target = next_word(request_line);

  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim_blanks(line.substr(colon + 1))));
    }
    // The end marker was cut off with the head, so the last header line has no CR LF after it.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return request;
}

}  // namespace tambolin
