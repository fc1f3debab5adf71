/*
 * Runs a small blocking HTTP server inside the benchmark process. The constructor binds and
 * listens, then an acceptor thread gives each client its own thread and an entry in a
 * mutex-guarded list. That thread collects bytes until a request head is complete, answers it from
 * the shared content, and goes on to the next head on the same socket. Destruction sets the stop
 * flag first, then wakes and joins the acceptor, and only then the connection threads.
 */
#pragma once
// A small stand-in for the service's media endpoint, for benchmarks only: an HTTP/1.1 server
// on 127.0.0.1 that keeps connections open and serves one file held in memory, whole or as
// one byte range. It answers 401 to a request without a bearer token, so a benchmark cannot
// measure a proxy that forgot the account's credentials.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tambolin::bench {

class LocalMediaServer {
 public:
  explicit LocalMediaServer(std::string content) : content_(std::move(content)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one and getsockname below has to read it
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      // Without a listening socket no acceptor thread starts and port() stays 0, which tells the
      // caller that setup failed.
      return;
    }
    socklen_t size = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LocalMediaServer() {
    // Set before the shutdown, because the acceptor tests this flag again as soon as its blocked
    // accept fails.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Joined before the lock is taken: the acceptor needs the same mutex, and once it has ended no
    // connection can be added.
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard lock(mutex_);
    // Shutdown makes a blocked recv return, so the joins below can finish. Descriptors are closed
    // only after the join, so a thread never uses a number the system has given to another socket.
    for (Connection& connection : connections_) ::shutdown(connection.fd, SHUT_RDWR);
    for (Connection& connection : connections_) {
      connection.thread.join();
      ::close(connection.fd);
    }
    if (listener_ >= 0) ::close(listener_);
  }
  LocalMediaServer(const LocalMediaServer&) = delete;
  LocalMediaServer& operator=(const LocalMediaServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string api_base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }
  std::string direct_url(std::string_view item_id) const {
    return api_base() + "/stream-pro-track.php?item_id=" + std::string(item_id);
  }
  // Connections accepted so far: shows whether a client reused its connections.
  std::size_t connections_accepted() const { return accepted_.load(); }

 private:
  // Lives in a std::list because its thread keeps a reference to it, so its address must not
  // change while others are added or removed.
  struct Connection {
    int fd = -1;
    std::thread thread;
    // Set as the thread's last step, so a join after seeing it true hardly waits.
    std::atomic<bool> finished{false};
  };

  // Joins and closes the connections whose clients went away.
  void reap_finished() {
    std::lock_guard lock(mutex_);
    connections_.remove_if([](Connection& connection) {
      if (!connection.finished) return false;
      connection.thread.join();
      ::close(connection.fd);
      return true;
    });
  }

  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      // Called before this function takes the lock, since it locks the same non-recursive mutex
      // itself. Ended connections are therefore collected when the next client arrives.
      reap_finished();
      std::lock_guard lock(mutex_);
      Connection& connection = connections_.emplace_back();
      connection.fd = fd;
      connection.thread = std::thread([this, &connection] {
        serve(connection.fd);
        connection.finished = true;
      });
    }
  }

  // Finds a header by name, ignoring case, and returns its value without leading spaces. The
  // search starts at the first line break, which skips the request line. The result points into
  // head, so it is valid only as long as that text.
  static std::optional<std::string_view> header(std::string_view head, std::string_view name) {
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
      const std::size_t end = head.find("\r\n", at + 2);
      const std::string_view line = head.substr(at + 2, end - at - 2);
      const std::size_t colon = line.find(':');
      if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return value;
      }
      at = end;
    }
    return std::nullopt;
  }

  // Repeats because send may take only part of a large body. MSG_NOSIGNAL turns a vanished client
  // into a false result instead of a SIGPIPE that would end the process.
  bool send_all(int fd, std::string_view data) const {
    while (!data.empty()) {
      const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // One request after another on the same connection, until the client closes it.
  void serve(int fd) {
    std::string held;
    char piece[8192];
    while (!stopping_) {
      const std::size_t end = held.find("\r\n\r\n");
      if (end == std::string::npos) {
        const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
        if (got <= 0) return;
        held.append(piece, static_cast<std::size_t>(got));
        continue;
      }
      // Keeps the last header's line break, which header() relies on to end that line, and drops
      // the blank line. Bytes after it stay in held as the start of the next request.
      const std::string head = held.substr(0, end + 2);
      held.erase(0, end + 4);
      if (!answer(fd, head)) return;
    }
  }

  bool answer(int fd, std::string_view head) const {
    const auto authorization = header(head, "authorization");
    // "Bearer " is 7 characters, so at least one more is required. A 401 still returns true when
    // sent, which leaves the connection open.
    if (!authorization || !authorization->starts_with("Bearer ") || authorization->size() <= 7) {
      return send_all(fd, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
    }
    std::size_t first = 0;
    std::size_t last = content_.size() - 1;
    const auto range = header(head, "range");
    if (range && range->starts_with("bytes=")) {
      const std::string_view range_value = range->substr(6);
      const std::size_t dash = range_value.find('-');
      first = std::stoull(std::string(range_value.substr(0, dash)));
      // With 1000 bytes of content, "bytes=100-199" sends 100 bytes, "bytes=100-" keeps last at
      // 999 and sends 900, and "bytes=900-5000" is cut to 999 and sends 100.
      if (dash + 1 < range_value.size()) last = std::min(last, static_cast<std::size_t>(std::stoull(std::string(range_value.substr(dash + 1)))));
    }
    std::string reply = range ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    reply += "Content-Type: audio/mpeg\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n";
    if (range) {
      reply += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
               std::to_string(content_.size()) + "\r\n";
    }
    reply += "\r\n";
    return send_all(fd, reply) && send_all(fd, std::string_view(content_).substr(first, last - first + 1));
  }

  std::string content_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<Connection> connections_;
};

}  // namespace tambolin::bench
