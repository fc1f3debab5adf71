#include "platform/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/loopback_answers.h"

namespace tambolin {
namespace {

using Clock = std::chrono::steady_clock;

// After the system refused an accept for want of descriptors or memory, a pause instead of a
// busy loop of refusals.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);
// Newcomers taken in one turn, so heads already coming are read between bursts.
constexpr int kAcceptsPerTurn = 64;

timeval timeval_of(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit - seconds);
  return timeval{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micros.count())};
}

// A connection whose head is still coming.
struct WaitingHead {
  std::unique_ptr<LoopbackConnection> connection;
  std::string held;
  Clock::time_point deadline;      // for the whole head
  Clock::time_point silent_until;  // for the next byte
  Clock::time_point ends() const { return std::min(deadline, silent_until); }
};

enum class ReadOutcome { waiting, finished };

// A descriptor closed once: the listening socket, or the stop's eventfd until the listener
// takes it over.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&&) = delete;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void close() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

}  // namespace

class LoopbackHttpServer::Listener {
 public:
  // `stop_event` is an eventfd, taken for the server's stop.
  Listener(OwnedFd socket, std::uint16_t port, OwnedFd stop_event, LoopbackHandler handler, LoopbackServerLimits limits)
      : socket_(std::move(socket)),
        port_(port),
        stop_(stop_event.release()),
        handler_(std::move(handler)),
        limits_(limits),
        answers_(limits.answering, stop_) {}
  ~Listener() { stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void start() { thread_ = std::thread([this] { run(); }); }

  void stop() {
    const std::lock_guard once(stopping_);
    stop_.raise();  // wakes the listener's thread, and tells every answer
    if (thread_.joinable()) thread_.join();
    socket_.close();  // a newcomer is now refused rather than left waiting
    answers_.end_all();
  }

 private:
  void run() {
    serve();
    waiting_.clear();  // the heads still coming are closed unanswered
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> watched;
      watched.reserve(waiting_.size() + 2);
      watched.push_back(pollfd{stop_.fd(), POLLIN, 0});
      watched.push_back(pollfd{socket_.fd(), POLLIN, 0});
      for (const WaitingHead& head : waiting_) watched.push_back(pollfd{head.connection->fd(), POLLIN, 0});

      const int ready = ::poll(watched.data(), watched.size(), poll_timeout());
      if (ready < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(kAcceptBackOff);
        continue;
      }
      if (watched[0].revents != 0) return;  // the server is going

      const Clock::time_point now = Clock::now();
      // Heads already coming first: back to front, so the indexes of those not yet seen hold.
      for (std::size_t i = waiting_.size(); i-- > 0;) {
        if (watched[i + 2].revents == 0) continue;
        if (read_from(waiting_[i], now) == ReadOutcome::finished) {
          waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      std::erase_if(waiting_, [now](const WaitingHead& head) { return head.ends() <= now; });
      if ((watched[1].revents & POLLIN) != 0) accept_newcomers(now);
    }
  }

  int poll_timeout() const {
    if (waiting_.empty()) return -1;
    const auto first_end = std::ranges::min_element(waiting_, {}, &WaitingHead::ends)->ends();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first_end - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
  }

  void accept_newcomers(Clock::time_point now) {
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
      const int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(kAcceptBackOff);
          return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        continue;  // a failed accept is dropped; the next one may work
      }
      auto connection = std::make_unique<LoopbackConnection>(fd, stop_);
      const int on = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // small answers leave at once
      if (limits_.waiting_heads == 0) continue;
      if (waiting_.size() >= limits_.waiting_heads) waiting_.erase(waiting_.begin());  // the oldest goes
      waiting_.push_back(WaitingHead{.connection = std::move(connection),
                                     .held = {},
                                     .deadline = now + limits_.head_deadline,
                                     .silent_until = now + limits_.silence_limit});
      // The page sends its request as it connects: it is often here already.
      if (read_from(waiting_.back(), now) == ReadOutcome::finished) waiting_.pop_back();
    }
  }

  // Reads what has arrived, in pieces, testing the head after each piece.
  ReadOutcome read_from(WaitingHead& head, Clock::time_point now) {
    char piece[kLoopbackReadPiece];
    for (;;) {
      const ssize_t got = ::recv(head.connection->fd(), piece, sizeof piece, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::waiting;
      if (got <= 0) return ReadOutcome::finished;  // a read error or the end of the stream: no answer
      head.held.append(piece, static_cast<std::size_t>(got));
      head.silent_until = now + limits_.silence_limit;
      switch (head_progress(head.held)) {
        case HeadProgress::incomplete: continue;
        case HeadProgress::too_large:
          head.connection->refuse(431);
          return ReadOutcome::finished;
        case HeadProgress::complete:
          hand_over(std::move(head));
          return ReadOutcome::finished;
      }
    }
  }

  void hand_over(WaitingHead head) {
    LoopbackVerdict verdict;
    try {
      verdict = handler_(parse_loopback_request(std::move(head.held), port_));
    } catch (...) {
      return;  // a handler that failed leaves the connection unanswered
    }
    // A refusal is a few bytes that a fresh socket's buffer always takes, so it is written
    // here without waiting.
    if (verdict.refusal != 0) return head.connection->refuse(verdict.refusal);
    if (!verdict.work) return;

    const int fd = head.connection->fd();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return;
    const timeval write_limit = timeval_of(limits_.write_limit);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
    answers_.start(std::move(head.connection), std::move(verdict.work));
  }

  OwnedFd socket_;
  std::uint16_t port_;
  LoopbackStop stop_;
  LoopbackHandler handler_;
  LoopbackServerLimits limits_;
  LoopbackAnswers answers_;
  std::vector<WaitingHead> waiting_;  // oldest first; the listener's thread alone uses it
  std::mutex stopping_;               // one stop at a time
  std::thread thread_;
};

LoopbackHttpServer::LoopbackHttpServer(std::uint16_t port, std::unique_ptr<Listener> listener)
    : port_(port), listener_(std::move(listener)) {}

LoopbackHttpServer::~LoopbackHttpServer() = default;

void LoopbackHttpServer::stop() { listener_->stop(); }

Result<std::unique_ptr<LoopbackHttpServer>> LoopbackHttpServer::start(LoopbackHandler handler,
                                                                      LoopbackServerLimits limits,
                                                                      std::string_view failure_text) {
  const auto failed = [failure_text] { return fail(std::string(failure_text)); };
  OwnedFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0) return failed();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system chooses
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd(), SOMAXCONN) != 0) {
    return failed();
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return failed();
  OwnedFd stop_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop_event.fd() < 0) return failed();

  const std::uint16_t port = ntohs(address.sin_port);
  auto listener =
      std::make_unique<Listener>(std::move(socket), port, std::move(stop_event), std::move(handler), limits);
  try {
    listener->start();
  } catch (const std::system_error&) {
    return failed();
  }
  return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(port, std::move(listener)));
}

}  // namespace tambolin
