#pragma once
// HTTP/1.1 on a connected socket, as much as the fake service needs: reading one request
// (Content-Length bodies), writing a scripted reply's head and body.
#include <string>
#include <string_view>

#include "support/http_exchange.h"

namespace tambolin::testing {

enum class ReadOutcome { request, closed, malformed };

// Reads the next request from `fd` into `request`. `pending` carries bytes read past the end
// of one request over to the next. Answers "100 Continue" itself when a client waits for it.
ReadOutcome read_request(int fd, std::string& pending, HttpRequest& request);

// The status line and headers of `reply`, ending with the blank line. A Content-Length is
// added unless the route set one or a Transfer-Encoding, or the status carries no body.
std::string reply_head(const ScriptedReply& reply, bool close_after);

// Writes everything (MSG_NOSIGNAL); false once the peer is gone.
bool send_all(int fd, std::string_view data);

// Writes `head` and then `body` as one stream, gathered into the same sends, so that a reply
// never leaves as a small head segment that waits for the peer's delayed acknowledgement
// before the body may follow.
bool send_all(int fd, std::string_view head, std::string_view body);

// Reads and drops whatever arrives until the peer hangs up or the socket is shut down.
void drain_until_closed(int fd);

}  // namespace tambolin::testing
