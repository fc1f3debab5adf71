#pragma once
// Runs work in a forked copy of the test process that stops dead, as a killed program would,
// the moment it reaches a chosen stop point (core/stop_points.h): no destructor, no clean-up,
// the files exactly as they are there. The test then looks at what that stop left behind.
//
// The process must have no other thread when it forks (stop the fake services first): the
// copy has only the forking thread, and a lock another thread held at that moment would stay
// held in it for good.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop_points.h"

namespace tambolin::testing {

struct StopPoint {
  std::string point;
  std::string subject;
  bool operator==(const StopPoint&) const = default;
};

inline std::string describe(const StopPoint& at) { return at.point + " [" + at.subject + "]"; }

// What a forked run reported.
struct ForkedRun {
  std::vector<StopPoint> passed;  // every point reached, in order; the stopping one last
  bool stopped = false;           // it stopped at the chosen point
  bool finished = false;          // the work ran to its end and answered true
};

namespace stop_at_detail {

constexpr int kStopped = 70;
constexpr int kFinished = 71;
constexpr int kWorkFailed = 72;
constexpr int kThrew = 73;
constexpr char kSeparator = '\x1f';

// Set in the child only, before its work starts.
inline int report_fd = -1;
inline std::optional<StopPoint> target;

inline void watcher(std::string_view point, std::string_view subject) {
  // One write per point: the two download workers may report at once, and a pipe keeps each
  // write this small in one piece.
  std::string line;
  line.append(point).push_back(kSeparator);
  line.append(subject).push_back('\n');
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t wrote = ::write(report_fd, line.data() + done, line.size() - done);
    if (wrote <= 0) ::_Exit(kThrew);
    done += static_cast<std::size_t>(wrote);
  }
  if (target && target->point == point && target->subject == subject) ::_Exit(kStopped);
}

inline std::vector<StopPoint> parse_report(const std::string& text) {
  std::vector<StopPoint> points;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    const auto separator = line.find(kSeparator);
    points.push_back(StopPoint{line.substr(0, separator), line.substr(separator + 1)});
    start = end + 1;
  }
  return points;
}

}  // namespace stop_at_detail

// Runs `work` in a forked child. With `stop_at`, the child ends the moment any of its threads
// reaches that point for that subject; without, it runs `work` to its end. A child that has
// not ended after `patience` is killed and counts as neither stopped nor finished.
inline ForkedRun run_forked(const std::function<bool()>& work, const std::optional<StopPoint>& stop_at = std::nullopt,
                            std::chrono::seconds patience = std::chrono::seconds(120)) {
  namespace detail = stop_at_detail;
  ForkedRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (child == 0) {
    ::close(fds[0]);
    detail::report_fd = fds[1];
    detail::target = stop_at;
    watch_stop_points(&detail::watcher);
    int code = detail::kWorkFailed;
    try {
      code = work() ? detail::kFinished : detail::kWorkFailed;
    } catch (...) {
      code = detail::kThrew;
    }
    ::_Exit(code);
  }

  ::close(fds[1]);
  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd wait{fds[0], POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;  // the child has ended (a stop at a point ends it at once)
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  if (timed_out) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.passed = detail::parse_report(report);
  if (!timed_out && WIFEXITED(status)) {
    run.stopped = stop_at && WEXITSTATUS(status) == detail::kStopped;
    run.finished = WEXITSTATUS(status) == detail::kFinished;
  }
  return run;
}

}  // namespace tambolin::testing
