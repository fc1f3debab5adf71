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
  // output into a pipe; nothing is started when the program cannot be.
  explicit ChildAnswer(const std::filesystem::path& program);
  // A child still working is killed.
  ~ChildAnswer();
  ChildAnswer(const ChildAnswer&) = delete;
  ChildAnswer& operator=(const ChildAnswer&) = delete;

  // The child's text, its last line end taken off, waiting for it until `deadline` at most;
  // nullopt when the child did not finish by then (it is killed), ended without handing over a
  // whole text (crashed, say), or was never started. Only the first call waits; later calls
  // answer nullopt.
  std::optional<std::string> take(std::chrono::steady_clock::time_point deadline);

 private:
  // Closes the pipe and reaps the child, killing it if it is still there at `deadline`.
  void end_child(std::chrono::steady_clock::time_point deadline);

  pid_t child_ = -1;
  int answer_ = -1;  // the pipe's end to read, closed by end_child()
};

}  // namespace tambolin
