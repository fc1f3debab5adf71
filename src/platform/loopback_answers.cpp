#include "platform/loopback_answers.h"

#include <sys/socket.h>

#include <system_error>
#include <utility>

namespace tambolin {

LoopbackAnswers::~LoopbackAnswers() { end_all(); }

void LoopbackAnswers::start(std::unique_ptr<LoopbackConnection> connection, LoopbackWork work) {
  std::lock_guard lock(mutex_);
  if (stop_.raised() || running_.size() >= limit_) return;
  const Place place = running_.insert(running_.end(), Running{.thread = {}, .fd = connection->fd()});
  try {
    // Assigned under the lock, so the answer cannot reach finish() before its thread is known.
    place->thread = std::thread([this, place, connection = std::move(connection), work = std::move(work)]() mutable {
      try {
        work(*connection);
      } catch (...) {
        // The answer ends where it failed; the connection closes.
      }
      work = nullptr;  // what the work holds is let go while the server still waits for it
      std::thread previous = finish(place);
      connection.reset();  // after the slot was given back, so a page that saw the end may come again at once
      if (previous.joinable()) previous.join();
    });
  } catch (const std::system_error&) {
    running_.erase(place);  // no thread for it: the connection closes unanswered
  }
}

std::thread LoopbackAnswers::finish(Place answer) {
  std::lock_guard lock(mutex_);
  std::thread previous = std::exchange(last_ended_, std::move(answer->thread));
  running_.erase(answer);
  ended_.notify_all();
  return previous;
}

void LoopbackAnswers::end_all() {
  stop_.raise();
  std::thread last;
  {
    std::unique_lock lock(mutex_);
    for (const Running& answer : running_) (void)::shutdown(answer.fd, SHUT_RDWR);
    ended_.wait(lock, [this] { return running_.empty(); });
    last = std::move(last_ended_);
  }
  // Each ended answer joined the one that ended before it, so this is the last join left.
  if (last.joinable()) last.join();
}

}  // namespace tambolin
