#pragma once
// One short text worked out in a child process, so that work which may never end (a read that
// blocks forever) or may crash (a library's parser on a hostile file) costs the caller no more
// than the time it is willing to wait, and cannot take the caller down.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace tambolin {

class ChildAnswer {
 public:
  using Work = std::string (*)();

  // Forks a child that runs `work` and hands its text back through a pipe. The child is a copy
  // of this process and may run anything only because it is forked while this process has no
  // other thread: with another thread running (one may hold a lock the child would need),
  // nothing is forked and there is no answer.
  explicit ChildAnswer(Work work);
  // A child still working is killed.
  ~ChildAnswer();
  ChildAnswer(const ChildAnswer&) = delete;
  ChildAnswer& operator=(const ChildAnswer&) = delete;

  // The child's text, waiting for it until `deadline` at most; nullopt when the child did not
  // finish by then (it is killed), ended without handing over a whole text (crashed, say), or
  // was never started. Only the first call waits; later calls answer nullopt.
  std::optional<std::string> take(std::chrono::steady_clock::time_point deadline);

 private:
  void end_child(bool ended);

  pid_t child_ = -1;
  int answer_ = -1;  // the pipe's end to read, closed by end_child()
};

}  // namespace tambolin
