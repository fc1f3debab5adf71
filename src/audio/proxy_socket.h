#pragma once
// One accepted connection of the loopback proxy, and the writes every answer is made of.
#include <cstdint>
#include <string_view>

namespace tambolin {

// Owns a socket descriptor and closes it once (no half-close first).
class ProxySocket {
 public:
  explicit ProxySocket(int fd) : fd_(fd) {}
  ~ProxySocket();
  ProxySocket(const ProxySocket&) = delete;
  ProxySocket& operator=(const ProxySocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Writes all of `data`; false on any failure (the peer gone, or the write time-out). Never
// raises SIGPIPE.
bool send_all_to(int fd, std::string_view data);

// The bare refusal "HTTP/1.1 <code> Error" with an empty body; a failure to write is ignored.
void write_proxy_error(int fd, std::uint16_t status);

}  // namespace tambolin
