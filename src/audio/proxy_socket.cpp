/*
 * Closes the owned descriptor, and writes complete answers to a socket that may take only part of
 * the data at a time.
 */
#include "audio/proxy_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tambolin {

ProxySocket::~ProxySocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool send_all_to(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // Interrupted by a signal before anything was sent, so the same bytes are tried again.
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // After 100 of 300 bytes, the next round sends the remaining 200.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void write_proxy_error(int fd, std::uint16_t status) {
  const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                             " Error\r\nContent-Length: 0\r\nConnection: close\r\n"
                             "Access-Control-Allow-Origin: *\r\n\r\n";
  (void)send_all_to(fd, answer);
}

}  // namespace tambolin
