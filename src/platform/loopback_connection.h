#pragma once
// One accepted loopback connection, and the writes every answer on it is made of.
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

// Owns an accepted socket and closes it once, with no half-close first.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int fd) noexcept : fd_(fd) {}
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  int fd() const { return fd_; }
  bool send(std::string_view data) const { return send_all(fd_, data); }
  void refuse(std::uint16_t status) const { send_bare_status(fd_, status); }

 private:
  int fd_;
};

}  // namespace tambolin
