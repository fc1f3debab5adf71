#pragma once
// Clients that misbehave towards a loopback listener (connect and stay silent, or trickle a
// head), and the process counts that show what such clients cost the listener.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "support/unique_fd.h"

namespace tambolin::testing {

// A connection to 127.0.0.1:`port` that has sent nothing; invalid when connecting failed.
UniqueFd connect_loopback(std::uint16_t port);

// What the far end did to a connection within `patience`: closed it (end of stream or a reset),
// sent bytes, or neither.
enum class PeerState { closed, sent_bytes, still_open };
PeerState peer_state(const UniqueFd& connection, std::chrono::milliseconds patience);

// Threads and open descriptors of this test process, read from /proc/self.
std::size_t thread_count();
std::size_t open_descriptor_count();

}  // namespace tambolin::testing
