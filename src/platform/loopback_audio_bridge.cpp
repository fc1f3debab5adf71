#include "platform/loopback_audio_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/uuid.h"

namespace tambolin {
namespace {

constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kReadChunk = 1024;
// A handler that keeps its responder longer than this gets the connection closed unanswered.
constexpr auto kHandlerLimit = std::chrono::minutes(5);

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The bridge's own refusals carry no text, like the audio proxy's.
void send_refusal(int fd, int status) {
  const std::string head = "HTTP/1.1 " + std::to_string(status) +
                           " Error\r\nContent-Length: 0\r\nConnection: close\r\n"
                           "Access-Control-Allow-Origin: *\r\n\r\n";
  send_all(fd, head);
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct ParsedHead {
  std::string method;
  std::string target;
  HeaderList headers;
};

std::optional<ParsedHead> parse_head(std::string_view head) {
  ParsedHead parsed;
  const auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::vector<std::string_view> words;
  while (!request_line.empty()) {
    request_line = trim_blanks(request_line);
    const auto space = request_line.find_first_of(" \t");
    words.push_back(request_line.substr(0, space));
    request_line = space == std::string_view::npos ? std::string_view{} : request_line.substr(space);
  }
  if (words.size() < 2) return std::nullopt;
  parsed.method = words[0];
  parsed.target = words[1];

  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (line.empty()) break;  // the end of the head
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      parsed.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim_blanks(line.substr(colon + 1))));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return parsed;
}

// Only the exact token followed by "/" opens the door; compared in constant time so the
// token cannot be guessed byte by byte.
std::optional<std::string> path_after_token(std::string_view target, const std::string& token) {
  if (target.size() < token.size() + 2 || target[0] != '/') return std::nullopt;
  if (CRYPTO_memcmp(target.data() + 1, token.data(), token.size()) != 0) return std::nullopt;
  std::string_view path = target.substr(token.size() + 1);
  if (path.front() != '/') return std::nullopt;
  if (const auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
  return std::string(path);
}

bool host_is_ours(const HeaderList& headers, unsigned short port) {
  const std::string expected = "127.0.0.1:" + std::to_string(port);
  int hosts = 0;
  bool matches = false;
  for (const auto& [name, value] : headers) {
    if (!equals_ignoring_case(name, "host")) continue;
    ++hosts;
    matches = value == expected;
  }
  return hosts == 1 && matches;
}

bool is_hop_by_hop(std::string_view name) {
  return equals_ignoring_case(name, "connection") || equals_ignoring_case(name, "transfer-encoding") ||
         equals_ignoring_case(name, "keep-alive");
}

void send_response(int fd, const AudioResponse& response, bool with_body) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    if (is_hop_by_hop(name)) continue;  // this bridge always closes after one answer
    if (equals_ignoring_case(name, "content-length")) has_length = true;
    head += name + ": " + value + "\r\n";
  }
  if (!has_length) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head)) return;
  if (with_body) send_all(fd, response.body);
}

// Hands the handler's one answer to the connection's thread. A responder released without an
// answer still answers: 404, so the connection never waits for nothing.
class BridgeResponder final : public AudioResponder {
 public:
  BridgeResponder() = default;
  ~BridgeResponder() override {
    if (!answered_.exchange(true)) promise_.set_value(AudioResponse{});
  }
  BridgeResponder(const BridgeResponder&) = delete;
  BridgeResponder& operator=(const BridgeResponder&) = delete;

  void respond(AudioResponse response) override {
    if (!answered_.exchange(true)) promise_.set_value(std::move(response));
  }
  std::future<AudioResponse> answer() { return promise_.get_future(); }

 private:
  std::atomic<bool> answered_{false};
  std::promise<AudioResponse> promise_;
};

struct ConnectionSetup {
  AudioSchemeHandler handler;
  std::string token;
  unsigned short port = 0;
};

void serve_connection(const Socket& connection, const ConnectionSetup& setup) {
  const int fd = connection.fd();
  const timeval read_limit{5, 0};
  const timeval write_limit{15, 0};
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  std::string held;
  char chunk[kReadChunk];
  std::size_t head_end = std::string::npos;
  while ((head_end = held.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // error, time-out or end of stream: nothing to answer
    held.append(chunk, static_cast<std::size_t>(got));
    if (held.size() > kHeadLimit) return send_refusal(fd, 431);
  }

  const auto head = parse_head(std::string_view(held).substr(0, head_end + 2));
  if (!head) return send_refusal(fd, 400);
  const auto path = path_after_token(head->target, setup.token);
  if (!path || !host_is_ours(head->headers, setup.port)) return send_refusal(fd, 403);

  AudioRequest request;
  request.method = head->method;
  request.path = *path;
  request.headers = head->headers;
  request.from_main_view = true;

  auto responder = std::make_shared<BridgeResponder>();
  auto answer = responder->answer();
  try {
    setup.handler(std::move(request), std::move(responder));
  } catch (...) {
    // The responder, released unanswered, answers 404.
  }
  if (answer.wait_for(kHandlerLimit) != std::future_status::ready) return;
  send_response(fd, answer.get(), head->method != "HEAD");
}

std::mutex installed_mutex;
std::shared_ptr<LoopbackAudioBridge> installed_bridge;

}  // namespace

struct LoopbackAudioBridge::Listener {
  explicit Listener(int listen_fd) : socket(listen_fd) {}
  ~Listener() {
    stopping = true;
    ::shutdown(socket.fd(), SHUT_RDWR);  // wakes the blocked accept
    if (thread.joinable()) thread.join();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void accept_loop(const ConnectionSetup& setup) {
    while (!stopping) {
      const int fd = ::accept4(socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping || errno == EBADF || errno == EINVAL) return;
        continue;  // a failed accept is dropped; the next one may work
      }
      auto connection = std::make_shared<Socket>(fd);
      try {
        std::thread([connection, setup] { serve_connection(*connection, setup); }).detach();
      } catch (const std::system_error&) {
        // No thread for it: the connection closes unanswered when `connection` goes.
      }
    }
  }

  Socket socket;
  unsigned short port = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

LoopbackAudioBridge::LoopbackAudioBridge(AudioSchemeHandler handler)
    : handler_(std::move(handler)), token_(new_uuid_v4()) {}

LoopbackAudioBridge::~LoopbackAudioBridge() = default;

Status LoopbackAudioBridge::start_locked() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(kAudioBridgeStartFailed);
  auto listener = std::make_shared<Listener>(fd);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system chooses
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    return fail(kAudioBridgeStartFailed);
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(kAudioBridgeStartFailed);
  }
  listener->port = ntohs(address.sin_port);

  ConnectionSetup setup{handler_, token_, listener->port};
  try {
    Listener* raw = listener.get();
    listener->thread = std::thread([raw, setup = std::move(setup)] { raw->accept_loop(setup); });
  } catch (const std::system_error&) {
    return fail(kAudioBridgeStartFailed);
  }
  listener_ = std::move(listener);
  return ok();
}

Result<std::string> LoopbackAudioBridge::url_for(std::string_view item_id) {
  std::lock_guard lock(mutex_);
  if (!started_) started_ = start_locked();
  if (!*started_) return fail(started_->error());
  return "http://127.0.0.1:" + std::to_string(listener_->port) + "/" + token_ + "/" + std::string(item_id);
}

unsigned short LoopbackAudioBridge::port() const {
  std::lock_guard lock(mutex_);
  return listener_ ? listener_->port : 0;
}

void install_loopback_audio_bridge(std::shared_ptr<LoopbackAudioBridge> bridge) {
  std::lock_guard lock(installed_mutex);
  installed_bridge = std::move(bridge);
}

std::shared_ptr<LoopbackAudioBridge> installed_loopback_audio_bridge() {
  std::lock_guard lock(installed_mutex);
  return installed_bridge;
}

}  // namespace tambolin
