/*
 * Opens silent client connections to a loopback listener, probes what became of them, and counts
 * entries under /proc/self.
 */
#include "support/loopback_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
#include <iterator>

namespace tambolin::testing {

UniqueFd connect_loopback(std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) socket.reset();
  return socket;
}

PeerState peer_state(const UniqueFd& connection, std::chrono::milliseconds patience) {
  pollfd watched{connection.get(), POLLIN, 0};
  // A timeout (0) and a failed poll (-1) both count as still open; a negative patience would wait
  // without limit.
  if (::poll(&watched, 1, static_cast<int>(patience.count())) <= 0) return PeerState::still_open;
  char byte = 0;
  // Peeking leaves the byte queued, so asking again gives the same answer. End of stream yields 0
  // and a reset yields -1, and both mean closed.
  const ssize_t got = ::recv(connection.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got > 0 ? PeerState::sent_bytes : PeerState::closed;
}

std::size_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

std::size_t open_descriptor_count() {
  // Listing the folder takes a descriptor of its own, which is counted too, so compare two results
  // of this function rather than one with a fixed number.
  const std::filesystem::directory_iterator descriptors("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(descriptors), end(descriptors)));
}

}  // namespace tambolin::testing
