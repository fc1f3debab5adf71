#pragma once
// One short text that a small program of our own writes to its standard output, so that work
// which may never end (a read that blocks forever) or may crash (a library's parser on a hostile
// file) costs the caller no more than the time it is willing to wait, and cannot take the caller
// down. A program, not a forked copy of this process: WebKit's libraries start threads before
// `main`, and a copy of a process with threads may run nothing that takes a lock.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tambolin {

class ChildAnswer {
 public:
  // Starts `program`, without arguments, with this process's environment, and its standard
  // output into a pipe; nothing is started when the program cannot be, or when `program` is not
  // an absolute path.
  explicit ChildAnswer(const std::filesystem::path& program);
  // A child still there is killed and reaped.
  ~ChildAnswer();
  ChildAnswer(const ChildAnswer&) = delete;
  ChildAnswer& operator=(const ChildAnswer&) = delete;

  // The child's text, its last line end taken off, waiting for it until `deadline` at most
  // (time_point::max(): for as long as it takes; a text handed over before a deadline that has
  // passed is still taken); nullopt when the child did not finish by then, ended without handing
  // over a whole text (crashed, say), or was never started. Either way
  // the child is gone when this returns: killed if it was still there, and reaped. Only the
  // first call waits; later calls answer nullopt.
  std::optional<std::string> take(std::chrono::steady_clock::time_point deadline);

 private:
  // Closes the pipe, kills the child if it is still there and reaps it.
  void end_child();

  pid_t child_ = -1;
  int answer_ = -1;  // the pipe's end to read, closed by end_child()
};

}  // namespace tambolin
