#include "platform/child_answer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tambolin {
namespace {

// A text longer than this is no answer: the child's work hands back a name.
constexpr std::size_t kLongestAnswer = 4096;
// Ends the text, so that a child which dies halfway through writing hands over nothing.
constexpr char kEnd = '\n';

}  // namespace

ChildAnswer::ChildAnswer(const std::filesystem::path& program) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  // posix_spawn, safe with other threads running; the pipe's ends are closed on exec, but the
  // one given as standard output.
  posix_spawn_file_actions_t actions;
  bool spawned = false;
  if (::posix_spawn_file_actions_init(&actions) == 0) {
    std::string path = program.string();
    char* const arguments[] = {path.data(), nullptr};
    pid_t child = -1;
    spawned = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
              ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO) == 0 &&
              ::posix_spawn(&child, path.c_str(), &actions, nullptr, arguments, environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned) child_ = child;
  }
  ::close(ends[1]);
  if (!spawned) {
    ::close(ends[0]);
    return;
  }
  answer_ = ends[0];
}

ChildAnswer::~ChildAnswer() { end_child(std::chrono::steady_clock::now()); }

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
  end_child(deadline);
  if (!ended || text.size() > kLongestAnswer || !text.ends_with(kEnd)) return std::nullopt;
  text.pop_back();
  return text;
}

void ChildAnswer::end_child(std::chrono::steady_clock::time_point deadline) {
  if (answer_ >= 0) {
    ::close(answer_);
    answer_ = -1;
  }
  if (child_ <= 0) return;
  // A child that has closed its end is normally exiting, and is waited for until the deadline.
  // One still there then is killed and reaped only if it is already gone: held in the kernel (a
  // read of a hung network file system) it may take its time to die, and is not waited for; it
  // is left to the system when this process ends.
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(child_, &status, WNOHANG);
    if (reaped == child_ || (reaped < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, &status, WNOHANG);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  child_ = -1;
}

}  // namespace tambolin
