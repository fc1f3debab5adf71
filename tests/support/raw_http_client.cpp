/*
 * Sends a request's bytes unchanged over a new loopback connection, gathers what comes back until
 * the stream ends, and only then splits it into status line, headers and body. The end of the
 * stream is the only end of a reply it knows: Content-Length is not consulted and chunk framing
 * stays in the body. A request should therefore make the server close, as the one from get_request
 * does, or the read lasts until the timeout.
 */
#include "support/raw_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "support/http_wire.h"
#include "support/unique_fd.h"

namespace tambolin::testing {
namespace {

void parse_reply(RawReply& reply) {
  const auto head_end = reply.raw.find("\r\n\r\n");
  // Without the blank line nothing is parsed: answered stays false, status stays 0, and the
  // partial bytes are found in raw alone.
  if (head_end == std::string::npos) return;
  reply.answered = true;
  reply.body = reply.raw.substr(head_end + 4);
  std::string_view head = std::string_view(reply.raw).substr(0, head_end);
  const auto line_end = head.find("\r\n");
  reply.status_line = std::string(head.substr(0, line_end));
  // In "HTTP/1.1 200 OK" the version and its space fill positions 0 to 8, so the code is the three
  // characters from 9. A line shorter than 12 leaves the status at 0.
  if (reply.status_line.size() >= 12) reply.status = std::stoi(reply.status_line.substr(9, 3));
  head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!head.empty()) {
    // The head was cut before its blank line, so the last header has no CR LF after it; npos marks
    // that line and ends the loop.
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      // Just one space is dropped, so further padding stays visible to a test. A line without a
      // colon adds no header.
      if (value.starts_with(' ')) value.remove_prefix(1);
      reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 2);
  }
}

}  // namespace

std::optional<std::string> RawReply::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    // The first match wins when a name repeats; header_count shows whether there were more.
    if (same_header_name(field, name)) return value;
  }
  return std::nullopt;
}

std::size_t RawReply::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& field : headers) if (same_header_name(field.first, name)) ++count;
  return count;
}

RawReply exchange_raw(std::uint16_t port, std::string_view request, int patience_seconds) {
  RawReply reply;
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return reply;
  // The limit applies to each recv, not to the whole exchange, so a server that keeps trickling
  // bytes can hold it longer. Zero means no limit.
  const timeval patience{patience_seconds, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return reply;
  // The server may answer and close before reading everything; what it sent still counts.
  (void)send_all(socket.get(), request);
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // A close, a reset and an expired timeout all end the reading here, and the bytes received so
    // far are still parsed.
    if (got <= 0) break;
    reply.raw.append(chunk, static_cast<std::size_t>(got));
  }
  parse_reply(reply);
  return reply;
}

std::string get_request(std::uint16_t port, std::string_view target, std::string_view extra_headers) {
  std::string request = "GET ";
  request += target;
  request += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  request += extra_headers;
  // This ends the head, provided the extra headers finished with their own CR LF; otherwise it
  // would only end the last of them.
  request += "\r\n";
  return request;
}

}  // namespace tambolin::testing
