#pragma once
// A stand-in for the outside services on 127.0.0.1: an HTTP/1.1 server with one thread per
// connection whose routes answer with scripted replies. Route modules for each service area
// add their routes through `route`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "support/gate.h"
#include "support/http_exchange.h"
#include "support/unique_fd.h"

namespace tambolin::testing {

using RouteHandler = std::function<ScriptedReply(const HttpRequest&)>;

class FakeService {
 public:
  FakeService() = default;
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  // Stops the server, also with connections held open by stalled replies or closed gates.
  ~FakeService();

  // Listens on 127.0.0.1 at `port`, or at a port the system picks when it is 0.
  Status start(std::uint16_t port = 0);
  void stop();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const;

  // Answers `method` requests for exactly `path` (the query is not part of it) with `handler`;
  // a later route for the same method and path replaces the earlier one. May be called while
  // requests are served. Requests that match no route get a 404.
  void route(std::string method, std::string path, RouteHandler handler);

  // A gate for routes to wait on; every gate is opened when the server stops.
  std::shared_ptr<Gate> gate();

  // Every request received so far, in order of arrival (recorded before its route runs).
  std::vector<HttpRequest> requests() const;
  std::vector<HttpRequest> requests_to(const std::string& path) const;

  // Waits until `count` requests have arrived in all. Gives up after `patience` (a guard
  // against a hanging test, not a timing expectation) and answers false.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds patience = std::chrono::seconds(30)) const;

  // Waits until `count` replies have been written out (a stalled reply counts once its head and
  // the part it sends are out), with the same guard as `wait_for_requests`.
  bool wait_for_replies(std::size_t count,
                        std::chrono::milliseconds patience = std::chrono::seconds(30)) const;

  // Connections accepted since the object was made, across restarts: shows whether a client
  // reused its connections.
  std::size_t connections_accepted() const { return connections_accepted_.load(); }

 private:
  struct Connection {
    UniqueFd socket;
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void accept_loop();
  void serve(Connection& connection);
  ScriptedReply answer(const HttpRequest& request);
  // Writes the reply's head and body, the body at its pace when it has one; false when the
  // peer went away or the service stops meanwhile.
  bool send_reply(int fd, const ScriptedReply& reply, bool close_after) const;
  void join_finished_connections();

  std::uint16_t port_ = 0;
  UniqueFd listener_;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_accepted_{0};

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, RouteHandler> routes_;
  std::vector<HttpRequest> requests_;
  mutable std::condition_variable request_arrived_;
  std::size_t replies_sent_ = 0;
  mutable std::condition_variable reply_sent_;
  std::vector<std::shared_ptr<Gate>> gates_;
  std::mutex connections_mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
};

// A loopback port where nothing listens: bound once to learn a free port, then closed.
std::uint16_t closed_port();

}  // namespace tambolin::testing
