#pragma once
// One accepted loopback connection, and the writes every answer on it is made of.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tambolin {

// Writes all of `data` to the socket `fd`; false on any failure (the peer gone, or the
// socket's write time-out). Never raises SIGPIPE.
bool send_all(int fd, std::string_view data);

// The bare refusal "HTTP/1.1 <code> Error" with an empty body, the same on every listener:
// the page only ever learns the status.
std::string bare_status_answer(std::uint16_t status);

// Writes the bare refusal; a failure to write is ignored (the page may have gone).
void send_bare_status(int fd, std::uint16_t status);

// The moment a loopback server stops, seen by its listener and by every answer it runs: a flag
// to look at between steps, and a descriptor that turns readable when the stop is raised, for
// whoever waits in poll(). Raised once, it stays raised.
class LoopbackStop {
 public:
  // Takes `event_fd`, an eventfd, for its own.
  explicit LoopbackStop(int event_fd) noexcept : fd_(event_fd) {}
  ~LoopbackStop();
  LoopbackStop(const LoopbackStop&) = delete;
  LoopbackStop& operator=(const LoopbackStop&) = delete;

  void raise() noexcept;
  bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
  std::atomic<bool> raised_{false};
};

// Owns an accepted socket and closes it once, with no half-close first.
class LoopbackConnection {
 public:
  // `stop` is the accepting server's, which outlives every connection it accepted.
  LoopbackConnection(int fd, const LoopbackStop& stop) noexcept : fd_(fd), stop_(&stop) {}
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  int fd() const { return fd_; }
  bool send(std::string_view data) const { return send_all(fd_, data); }
  void refuse(std::uint16_t status) const { send_bare_status(fd_, status); }

  // True once the server is stopping: an answer still running ends as soon as it sees it. The
  // server shuts the socket down then too, so a blocked write or read returns at once.
  bool stopping() const noexcept { return stop_->raised(); }
  // Readable once the server is stopping, for an answer that waits in poll() for something else.
  int stop_fd() const noexcept { return stop_->fd(); }

 private:
  int fd_;
  const LoopbackStop* stop_;  // not owned
};

}  // namespace tambolin
