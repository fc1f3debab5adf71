#include "platform/child_answer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tambolin {
namespace {

// A text longer than this is no answer: the child's work hands back a name.
constexpr std::size_t kLongestAnswer = 4096;
// Ends the text, so that a child which dies halfway through writing hands over nothing.
constexpr char kEnd = '\n';

// poll() takes an int of milliseconds: a far deadline is waited for a minute at a time, and one
// that has passed not at all.
int poll_timeout(std::chrono::steady_clock::duration left) {
  constexpr std::chrono::milliseconds kLongestPoll{60'000};
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
  return static_cast<int>(std::clamp(wait, std::chrono::milliseconds(0), kLongestPoll).count());
}

}  // namespace

ChildAnswer::ChildAnswer(const std::filesystem::path& program) {
  // A relative path would be looked for from the working folder, where anyone may put a program.
  if (!program.is_absolute()) return;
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

ChildAnswer::~ChildAnswer() { end_child(); }

std::optional<std::string> ChildAnswer::take(std::chrono::steady_clock::time_point deadline) {
  if (answer_ < 0) return std::nullopt;
  std::string text;
  bool ended = false;
  // What the child has already handed over is taken even past the deadline: on a busy machine
  // the caller may come for it late, long after the child answered.
  while (!ended && text.size() <= kLongestAnswer) {
    pollfd ready{answer_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, poll_timeout(deadline - std::chrono::steady_clock::now()));
    if (polled < 0 && errno != EINTR) break;
    if (polled == 0 && std::chrono::steady_clock::now() >= deadline) break;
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
  end_child();
  if (!ended || text.size() > kLongestAnswer || !text.ends_with(kEnd)) return std::nullopt;
  text.pop_back();
  return text;
}

void ChildAnswer::end_child() {
  if (answer_ >= 0) {
    ::close(answer_);
    answer_ = -1;
  }
  if (child_ <= 0) return;
  // Its answer is in or its time is up: either way it has nothing more to hand over. It is
  // killed (one that is exiting anyway loses nothing) and reaped here, so that no zombie stays
  // for the life of the program. The wait is short: what can hold the child up (a read of a
  // FIFO or /dev/zero, a parser that never ends, a network file system's killable waits) gives
  // way to SIGKILL.
  ::kill(child_, SIGKILL);
  while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

}  // namespace tambolin
