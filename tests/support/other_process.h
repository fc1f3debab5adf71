#pragma once
// Work run in a forked copy of the test process, standing for a second copy of the program
// started on the same account: what the two share is only what two programs would share, the
// files and the locks the system keeps on them.
//
// The process must have no other thread when it forks (stop the fake services first): the
// copy has only the forking thread, and a lock another thread held then would stay held in it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include "core/stop_points.h"

namespace tambolin::testing {

// A one-way signal between processes over a pipe: `signal` lets one `wait` through each time.
// Both ends survive a fork, so either side of it may use either call.
class ProcessSignal {
 public:
  ProcessSignal() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~ProcessSignal() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  ProcessSignal(const ProcessSignal&) = delete;
  ProcessSignal& operator=(const ProcessSignal&) = delete;

  void signal(int times = 1) {
    for (int i = 0; i < times; ++i) {
      const char byte = 1;
      while (::write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
      }
    }
  }
  // False when the pipe broke instead.
  bool wait() {
    char byte = 0;
    for (;;) {
      const ssize_t got = ::read(fds_[0], &byte, 1);
      if (got == 1) return true;
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

// How a forked copy ended.
struct ProcessEnd {
  bool succeeded = false;  // exited with 0: its work answered true
  int signal = 0;          // the signal that killed it, 0 when it exited
};

// A forked copy, waited for once. One still running when the test leaves early (a failed
// assertion) is killed and reaped then, so no copy outlives its test.
class OtherProcess {
 public:
  explicit OtherProcess(pid_t pid) : pid_(pid) {}
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  ~OtherProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }

  ProcessEnd wait() {
    ProcessEnd end;
    if (pid_ <= 0) return end;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        pid_ = -1;
        return end;
      }
    }
    pid_ = -1;
    end.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
  }

 private:
  pid_t pid_;
};

// Starts `work` in a forked copy; it exits with 0 when `work` answers true, 1 when false and
// 2 when it throws, without running destructors or exit handlers of the test process.
inline pid_t fork_work(const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  int code = 2;
  try {
    code = work() ? 0 : 1;
  } catch (...) {
  }
  ::_Exit(code);
}

// Runs `work` in a forked copy and waits for it: true when it answered true.
inline bool in_other_process(const std::function<bool()>& work) {
  return OtherProcess(fork_work(work)).wait().succeeded;
}

namespace other_process_detail {
inline std::string pause_point;
inline ProcessSignal* paused = nullptr;
inline ProcessSignal* resume = nullptr;
inline std::atomic<bool> passed{false};

inline void pause_watcher(std::string_view point, std::string_view) {
  if (point != pause_point || passed.exchange(true)) return;
  paused->signal();
  resume->wait();
}
}  // namespace other_process_detail

// For the forked copy: the first time one of its threads reaches the stop point `point`
// (core/stop_points.h), it signals `paused` and waits there, in the middle of its work and with
// whatever it holds, until `resume` is signalled.
inline void pause_at_stop_point(std::string point, ProcessSignal& paused, ProcessSignal& resume) {
  namespace detail = other_process_detail;
  detail::pause_point = std::move(point);
  detail::paused = &paused;
  detail::resume = &resume;
  detail::passed = false;
  watch_stop_points(&detail::pause_watcher);
}

}  // namespace tambolin::testing
