/*
 * Runs an HTTP server on loopback: one thread accepts, and each accepted connection gets a thread
 * that reads requests, records them, finds a route by method and path, and writes the scripted
 * reply. `mutex_` guards routes, recorded requests, the reply count and gates;
 * `connections_mutex_` guards the connection list. Handlers run with neither lock held, so a route
 * can block on a gate while a test inspects or changes the service. `stop` works in a fixed order:
 * end accepting, open the gates, shut the sockets down, join the threads.
 */
#include "support/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "support/http_wire.h"

namespace tambolin::testing {
namespace {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The port a bound socket got.
std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  // 0 can stand for failure because a bound TCP socket has a nonzero port.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

bool wants_close(const HttpRequest& request) {
  const auto connection = request.header("Connection");
  return connection && same_header_name(*connection, "close");
}

}  // namespace

FakeService::~FakeService() { stop(); }

Status FakeService::start(std::uint16_t port) {
  if (listener_.valid()) return fail("the fake service is already running");
  // Kept in a local until every step has succeeded, so a failed start leaves `listener_` unset and
  // can be tried again.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return fail(std::string("socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in address = loopback_address(port);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(std::string("bind: ") + std::strerror(errno));
  }
  if (::listen(listener.get(), 64) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  port_ = bound_port(listener.get());
  if (port_ == 0) return fail("getsockname failed");

  // Both members must be set before the thread starts, since `accept_loop` reads them at once.
  // Clearing the flag is what allows a restart after `stop`.
  listener_ = std::move(listener);
  stopping_ = false;
  acceptor_ = std::thread([this] { accept_loop(); });
  return ok();
}

void FakeService::stop() {
  if (!listener_.valid()) return;
  // Set before the shutdown, because `accept_loop` tests the flag as soon as accept returns.
  stopping_ = true;
  // Shutting the listener down wakes the blocked accept.
  ::shutdown(listener_.get(), SHUT_RDWR);
  // After this join no connection can be added, so the loops below see them all.
  if (acceptor_.joinable()) acceptor_.join();
  listener_.reset();

  {
    std::lock_guard lock(mutex_);
    // A handler blocked in `Gate::pass` is not woken by a socket shutdown, so the joins below
    // would hang without this. The lock ends with this block because connection threads need
    // `mutex_` to finish.
    for (const auto& gate : gates_) gate->open();
  }
  // Wakes every connection thread blocked in recv, also those that never answer or stall.
  std::lock_guard lock(connections_mutex_);
  for (const auto& connection : connections_) ::shutdown(connection->socket.get(), SHUT_RDWR);
  for (const auto& connection : connections_) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  connections_.clear();
}

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::route(std::string method, std::string path, RouteHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

std::shared_ptr<Gate> FakeService::gate() {
  auto made = std::make_shared<Gate>();
  std::lock_guard lock(mutex_);
  gates_.push_back(made);
  // `stop` sets the flag before it takes `mutex_`, so a gate made meanwhile is either in the list
  // it walks or opened here.
  if (stopping_) made->open();
  return made;
}

std::vector<HttpRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<HttpRequest> FakeService::requests_to(const std::string& path) const {
  std::vector<HttpRequest> matching;
  std::lock_guard lock(mutex_);
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds patience) const {
  std::unique_lock lock(mutex_);
  // Counts from the object's construction, not from this call, so requests that arrived earlier
  // satisfy it at once.
  return request_arrived_.wait_for(lock, patience, [&] { return requests_.size() >= count; });
}

bool FakeService::wait_for_replies(std::size_t count, std::chrono::milliseconds patience) const {
  std::unique_lock lock(mutex_);
  return reply_sent_.wait_for(lock, patience, [&] { return replies_sent_ >= count; });
}

void FakeService::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      // These errors concern one attempt only; any other ends the accepting thread.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ++connections_accepted_;
    // Replies go out at once: without this, a reply that leaves in more than one segment waits
    // for the client's delayed acknowledgement (about 40 ms) as a real service's would not.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Takes `connections_mutex_` itself, so it has to run before the lock below.
    join_finished_connections();
    auto connection = std::make_unique<Connection>();
    connection->socket = UniqueFd(fd);
    // The list owns the object through a pointer, so this reference stays valid after the move and
    // when other entries are removed.
    Connection& served = *connection;
    std::lock_guard lock(connections_mutex_);
    connections_.push_back(std::move(connection));
    served.thread = std::thread([this, &served] { serve(served); });
  }
}

void FakeService::join_finished_connections() {
  std::lock_guard lock(connections_mutex_);
  connections_.remove_if([](const std::unique_ptr<Connection>& connection) {
    if (!connection->finished) return false;
    // A std::thread destroyed while still joinable terminates the program, so the join comes
    // before the entry is removed.
    connection->thread.join();
    return true;
  });
}

void FakeService::serve(Connection& connection) {
  const int fd = connection.socket.get();
  // Lives as long as the connection: bytes read beyond one request are the start of the next.
  std::string pending;
  HttpRequest request;
  while (!stopping_) {
    const ReadOutcome outcome = read_request(fd, pending, request);
    if (outcome == ReadOutcome::closed) break;
    if (outcome == ReadOutcome::malformed) {
      // After a malformed request the start of the next one is unknown, so the connection ends
      // here.
      send_all(fd, reply_head(ScriptedReply::empty(400), true));
      break;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    request_arrived_.notify_all();
    const ScriptedReply reply = answer(request);
    if (reply.kind == ScriptedReply::Kind::never_answer) {
      drain_until_closed(fd);
      break;
    }
    const bool close_after = wants_close(request);
    if (!send_reply(fd, reply, close_after)) break;
    {
      std::lock_guard lock(mutex_);
      ++replies_sent_;
    }
    reply_sent_.notify_all();
    if (reply.kind == ScriptedReply::Kind::head_then_stall) {
      // The client still expects the rest of the announced body, so a further reply on this
      // connection would be taken for it.
      drain_until_closed(fd);
      break;
    }
    if (close_after) break;
  }
  // The socket is closed by its owner after the join; this only tells the peer we are done.
  ::shutdown(fd, SHUT_RDWR);
  connection.finished = true;
}

bool FakeService::send_reply(int fd, const ScriptedReply& reply, bool close_after) const {
  const std::string head = reply_head(reply, close_after);
  if (reply.body_bytes_per_second == 0) return send_all(fd, head, reply.body);
  if (!send_all(fd, head)) return false;
  // A piece every 20 ms, each sent when the link would have carried it since the head.
  constexpr auto kTick = std::chrono::milliseconds(20);
  // Fifty ticks make a second: at 40,000 bytes a second a piece is 800 bytes. The minimum of 1
  // keeps the loop advancing for rates below 50.
  const std::size_t piece = std::max<std::size_t>(1, reply.body_bytes_per_second / 50);
  auto due = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < reply.body.size(); sent += piece) {
    // Counted from the previous due time rather than from now, so time spent sending does not add
    // up to a slower pace.
    due += kTick;
    std::this_thread::sleep_until(due);
    if (stopping_) return false;
    if (!send_all(fd, std::string_view(reply.body).substr(sent, piece))) return false;
  }
  return true;
}

ScriptedReply FakeService::answer(const HttpRequest& request) {
  RouteHandler handler;
  {
    std::lock_guard lock(mutex_);
    const auto found = routes_.find({request.method, request.path});
    if (found == routes_.end()) return ScriptedReply::text(404, "text/plain", "Not Found");
    // Copied so that the lock is released before the call; `route` may replace the entry while
    // this handler still runs.
    handler = found->second;
  }
  try {
    return handler(request);
  } catch (const std::exception&) {
    // An exception leaving the connection's thread would terminate the whole test program.
    return ScriptedReply::text(500, "text/plain", "route failed");
  }
}

std::uint16_t closed_port() {
  UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return 0;
  const sockaddr_in address = loopback_address(0);
  if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 0;
  // The probe is bound but never listens, and the port is read before the socket goes out of
  // scope.
  return bound_port(probe.get());
}

}  // namespace tambolin::testing
