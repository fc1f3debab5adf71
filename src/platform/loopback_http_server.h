#pragma once
// A small HTTP/1.1 server on 127.0.0.1, at a port the system picks, for the page's media
// requests: one request per connection, and the connection closed after its answer.
//
// One thread accepts connections and reads every request head that is still coming, so a
// connection that sends slowly or not at all costs a descriptor and no thread, and only for a
// bounded time. Each complete head goes to the handler on that thread; the handler decides at
// once (refuse it, or answer it), and an answer runs on a thread of its own, which the server
// owns: stopping the server ends the answers still running and waits for them. Both the heads
// being read and the answers running at once are bounded, so whatever else connects, the
// page's own requests are still read and served.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "platform/loopback_connection.h"
#include "platform/loopback_head.h"

namespace tambolin {

struct LoopbackServerLimits {
  // Connections whose head is still coming. A newcomer beyond this closes the oldest of them
  // unanswered: a head that has not come by then is not the page's, which sends its request
  // as soon as it connects.
  std::size_t waiting_heads = 64;
  // Answers running at once; a request accepted beyond this is closed at once, unanswered.
  std::size_t answering = 64;
  // The whole head must arrive within this time of the accept, however the bytes trickle in.
  std::chrono::milliseconds head_deadline{10'000};
  // And a connection that sends nothing for this long before its head is complete is dropped.
  std::chrono::milliseconds silence_limit{5'000};
  // Of blocked writing while answering: the answer then ends.
  std::chrono::milliseconds write_limit{15'000};
};

// What a handler makes of one complete request head, decided without blocking: a bare refusal
// written at once, or the work that writes the answer on a thread of its own. Neither (an
// empty work) closes the connection unanswered. A work that waits or runs long looks at
// `LoopbackConnection::stopping` (or polls its `stop_fd`) and ends once the server stops.
struct LoopbackVerdict {
  static LoopbackVerdict refuse(std::uint16_t status) { return LoopbackVerdict{status, {}}; }
  static LoopbackVerdict answer(std::function<void(const LoopbackConnection&)> work) {
    return LoopbackVerdict{0, std::move(work)};
  }

  std::uint16_t refusal = 0;
  std::function<void(const LoopbackConnection&)> work;
};

// Called on the listener's own thread for every complete head; must not block (no files, no
// locks held by others, no network).
using LoopbackHandler = std::function<LoopbackVerdict(LoopbackRequest request)>;

class LoopbackHttpServer {
 public:
  // Binds 127.0.0.1 at a port the system picks and starts the listener's thread. Fails with
  // `failure_text`.
  static Result<std::unique_ptr<LoopbackHttpServer>> start(LoopbackHandler handler, LoopbackServerLimits limits,
                                                           std::string_view failure_text);

  // Stops listening, closes the connections whose head was still coming, and ends the answers
  // still running: each sees the stop, its socket is shut down so that a blocked write or read
  // returns, and stop() returns once every answer has ended and its thread is gone. Later
  // calls do nothing. Never called from an answer, which would wait for itself.
  void stop();

  // Stops as stop() does.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  class Listener;
  LoopbackHttpServer(std::uint16_t port, std::unique_ptr<Listener> listener);

  std::uint16_t port_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace tambolin
