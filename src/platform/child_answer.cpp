#include "platform/child_answer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace tambolin {
namespace {

// A text longer than this is no answer: the child's work hands back a name.
constexpr std::size_t kLongestAnswer = 4096;
// Ends the text, so that a child which dies halfway through writing hands over nothing.
constexpr char kEnd = '\n';

// Whether this process runs one thread only, as the kernel counts them.
bool only_thread() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Threads:")) continue;
    const auto count = line.find_first_not_of(" \t", 8);
    return count != std::string::npos && line.compare(count, std::string::npos, "1") == 0;
  }
  return false;
}

void write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    written += static_cast<std::size_t>(wrote);
  }
}

[[noreturn]] void run_child(ChildAnswer::Work work, int answer, pid_t parent) {
  // Gone with the caller, whatever holds it up; and a crash here leaves no core dump and no
  // crash report of the program behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  ::prctl(PR_SET_DUMPABLE, 0);
  try {
    write_all(answer, work() + kEnd);
  } catch (...) {
    ::_exit(1);
  }
  // No exit handlers: they belong to the caller's copy of the process.
  ::_exit(0);
}

}  // namespace

ChildAnswer::ChildAnswer(Work work) {
  if (!only_thread()) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t parent = ::getpid();
  child_ = ::fork();
  if (child_ == 0) {
    ::close(ends[0]);
    run_child(work, ends[1], parent);
  }
  ::close(ends[1]);
  if (child_ < 0) {
    ::close(ends[0]);
    return;
  }
  answer_ = ends[0];
}

ChildAnswer::~ChildAnswer() { end_child(false); }

std::optional<std::string> ChildAnswer::take(std::chrono::steady_clock::time_point deadline) {
  if (answer_ < 0) return std::nullopt;
  std::string text;
  bool ended = false;
  while (!ended && text.size() <= kLongestAnswer) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{answer_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    char buffer[512];
    const ssize_t got = ::read(answer_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;  // the child has closed its end: it has ended
    } else {
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  end_child(ended);
  if (!ended || text.size() > kLongestAnswer || !text.ends_with(kEnd)) return std::nullopt;
  text.pop_back();
  return text;
}

void ChildAnswer::end_child(bool ended) {
  if (answer_ >= 0) {
    ::close(answer_);
    answer_ = -1;
  }
  if (child_ <= 0) return;
  // A child that has closed its end is exiting and is waited for. One still working is killed
  // and reaped only if it is already gone: held in the kernel (a read of a hung network file
  // system) it may take its time to die, and is not waited for; it is left to the system when
  // this process ends.
  if (!ended) ::kill(child_, SIGKILL);
  int status = 0;
  while (::waitpid(child_, &status, ended ? 0 : WNOHANG) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

}  // namespace tambolin
