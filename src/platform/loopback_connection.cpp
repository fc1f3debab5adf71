/*
 * Sends bytes and bare refusals on loopback sockets, and closes the descriptors that the stop
 * signal and each connection own.
 */
#include "platform/loopback_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tambolin {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A partial send just loops for the rest, but a full buffer on a non-blocking socket counts as
    // failure.
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string bare_status_answer(std::uint16_t status) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Error\r\nContent-Length: 0\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n";
}

void send_bare_status(int fd, std::uint16_t status) { (void)send_all(fd, bare_status_answer(status)); }

LoopbackStop::~LoopbackStop() {
  if (fd_ >= 0) ::close(fd_);
}

void LoopbackStop::raise() noexcept {
  // Set before the descriptor turns readable, so a thread woken from poll() already finds raised()
  // true.
  raised_.store(true, std::memory_order_release);
  // Only readability matters; the count is never read.
  const std::uint64_t one = 1;
  (void)::write(fd_, &one, sizeof one);
}

LoopbackConnection::~LoopbackConnection() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tambolin
