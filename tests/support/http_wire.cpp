/*
 * Turns socket bytes into requests and scripted replies into bytes. `read_request` collects input
 * in the caller's `pending` until the blank line, parses the head, takes exactly the stated body
 * length and leaves any surplus for the next call, so the caller must keep one buffer per
 * connection. For the way out, `reply_head` builds the status line and headers, and the `send_all`
 * overloads write until everything is out or the socket fails.
 */
#include "support/http_wire.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstddef>

namespace tambolin::testing {
namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

// Appends what the socket has; false when the peer closed or the socket failed.
bool receive_more(int fd, std::string& pending) {
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      pending.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    // A signal interrupted the call before any data came, so it is tried again; a result of 0
    // means the peer has closed its side.
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Expects the head without its closing blank line, so the last line has no line break. "GET /a?b=1
// HTTP/1.1" gives the method "GET", the path "/a" and the query "b=1".
bool parse_head(std::string_view head, HttpRequest& request) {
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  // With no space both searches give npos, and with a single one they give the same position;
  // either way a part is missing.
  if (first_space == std::string_view::npos || last_space == first_space) return false;
  if (!request_line.substr(last_space + 1).starts_with("HTTP/1.")) return false;
  request.method = std::string(request_line.substr(0, first_space));
  const std::string_view target = request_line.substr(first_space + 1, last_space - first_space - 1);
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  request.query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
  if (request.method.empty() || request.path.empty()) return false;

  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim_spaces(line.substr(colon + 1))));
  }
  return true;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool status_has_body(int status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

ReadOutcome read_request(int fd, std::string& pending, HttpRequest& request) {
  // The caller reuses one object, and `parse_head` appends headers, so the previous request must
  // be cleared.
  request = HttpRequest{};
  // Searched before any read, because a pipelined request may already be complete in the buffer,
  // and waiting for more data could then block.
  std::size_t head_end = pending.find("\r\n\r\n");
  while (head_end == std::string::npos) {
    if (pending.size() > kMaxHeadBytes) return ReadOutcome::malformed;
    // A close between requests is the normal end of a connection; a close with bytes left over
    // means a request was cut short.
    if (!receive_more(fd, pending)) return pending.empty() ? ReadOutcome::closed : ReadOutcome::malformed;
    head_end = pending.find("\r\n\r\n");
  }
  if (!parse_head(std::string_view(pending).substr(0, head_end), request)) return ReadOutcome::malformed;
  pending.erase(0, head_end + 4);

  // Only bodies with a stated length: no client of ours sends chunked requests.
  if (request.header("Transfer-Encoding")) return ReadOutcome::malformed;
  std::size_t length = 0;
  if (const auto stated = request.header("Content-Length")) {
    const auto* first = stated->data();
    const auto* last = first + stated->size();
    const auto [end, error] = std::from_chars(first, last, length);
    // `end != last` refuses trailing characters, as in "12x", and an empty value fails to parse.
    if (error != std::errc{} || end != last || length > kMaxBodyBytes) return ReadOutcome::malformed;
  }
  const auto expect = request.header("Expect");
  // A client that sent this header may hold its body back until the interim reply comes; it is
  // skipped when the body is already here.
  if (expect && same_header_name(*expect, "100-continue") && pending.size() < length) {
    if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return ReadOutcome::closed;
  }
  while (pending.size() < length) {
    if (!receive_more(fd, pending)) return ReadOutcome::malformed;
  }
  request.body = pending.substr(0, length);
  pending.erase(0, length);
  return ReadOutcome::request;
}

std::string reply_head(const ScriptedReply& reply, bool close_after) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  head += reason_phrase(reply.status);
  head += "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    // A route that sets Transfer-Encoding frames its body itself.
    if (same_header_name(name, "Content-Length") || same_header_name(name, "Transfer-Encoding")) has_length = true;
    head += name + ": " + value + "\r\n";
  }
  if (!has_length && status_has_body(reply.status)) {
    // For a stalled reply this is more than the body that is sent, which keeps the client waiting
    // for the rest.
    const std::size_t length =
        reply.kind == ScriptedReply::Kind::head_then_stall ? reply.announced_length : reply.body.size();
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  if (close_after) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error result instead of a SIGPIPE
    // that would end the process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Hands head and body to the kernel in one call, so a small reply need not leave in two pieces.
// After a partial send only the rest remains: with a head of 100 bytes, a body of 50 and 120 sent,
// the head is done and the last 30 body bytes go through the other overload.
bool send_all(int fd, std::string_view head, std::string_view body) {
  while (!head.empty()) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.empty() ? 1 : 2;
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    auto taken = static_cast<std::size_t>(sent);
    const std::size_t from_head = std::min(taken, head.size());
    head.remove_prefix(from_head);
    body.remove_prefix(taken - from_head);
  }
  return send_all(fd, body);
}

void drain_until_closed(int fd) {
  // Emptied after each read so that a client that keeps sending does not make it grow; the loop
  // ends when the peer closes or `stop` shuts the socket down.
  std::string dropped;
  while (receive_more(fd, dropped)) dropped.clear();
}

}  // namespace tambolin::testing
