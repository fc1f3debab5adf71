#pragma once
// The answers one loopback server runs, each on a thread of its own and owned by the server:
// when the server stops, the answers still running are told to end and are waited for, so that
// none outlives the server or anything its work uses.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/loopback_connection.h"

namespace tambolin {

// The work that writes one answer on its connection.
using LoopbackWork = std::function<void(const LoopbackConnection&)>;

class LoopbackAnswers {
 public:
  // At most `limit` answers run at once. `stop` is the server's own and outlives this object.
  LoopbackAnswers(std::size_t limit, LoopbackStop& stop) : limit_(limit), stop_(stop) {}
  // Ends every answer as end_all does.
  ~LoopbackAnswers();
  LoopbackAnswers(const LoopbackAnswers&) = delete;
  LoopbackAnswers& operator=(const LoopbackAnswers&) = delete;

  // Runs `work` on `connection` on a thread of its own. The connection is closed unanswered
  // instead when `limit` answers are running already, when the stop is raised, or when no
  // thread can be made.
  void start(std::unique_ptr<LoopbackConnection> connection, LoopbackWork work);

  // Raises the stop, shuts down the socket of every answer still running, so that a blocked
  // write or read returns at once, and returns when each has ended and its thread is gone.
  // Never called from an answer's own thread, which would wait for itself.
  void end_all();

 private:
  struct Running {
    std::thread thread;
    int fd;  // the connection's socket, open until the answer has left this list
  };
  using Place = std::list<Running>::iterator;

  std::thread finish(Place answer);

  std::size_t limit_;
  LoopbackStop& stop_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Running> running_;
  // The thread of the answer that ended last: the next answer to end joins it, and end_all
  // joins the last one, so no thread is ever left unjoined and the listener never waits for one.
  std::thread last_ended_;
};

}  // namespace tambolin
