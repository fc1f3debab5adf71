#include "platform/loopback_audio_bridge.h"

#include <atomic>
#include <chrono>
#include <future>
#include <utility>
#include <vector>

#include "core/uuid.h"
#include "platform/loopback_door.h"

namespace tambolin {
namespace {

// A handler that keeps its responder longer than this gets the connection closed unanswered.
constexpr auto kHandlerLimit = std::chrono::minutes(5);
// How often an answer still waiting for its handler looks whether the server is stopping. A
// future cannot be waited for together with the stop, and handlers answer within this time.
constexpr auto kStopLook = std::chrono::milliseconds(20);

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

bool is_hop_by_hop(std::string_view name) {
  return same_header_name(name, "connection") || same_header_name(name, "transfer-encoding") ||
         same_header_name(name, "keep-alive");
}

void send_response(const LoopbackConnection& connection, const AudioResponse& response, bool with_body) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    if (is_hop_by_hop(name)) continue;  // this bridge always closes after one answer
    if (same_header_name(name, "content-length")) has_length = true;
    head += name + ": " + value + "\r\n";
  }
  if (!has_length) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!connection.send(head)) return;
  if (with_body) (void)connection.send(response.body);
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

void answer_request(const AudioSchemeHandler& handler, AudioRequest request, const LoopbackConnection& connection) {
  const bool with_body = request.method != "HEAD";
  auto responder = std::make_shared<BridgeResponder>();
  auto answer = responder->answer();
  try {
    handler(std::move(request), std::move(responder));
  } catch (...) {
    // The responder, released unanswered, answers 404.
  }
  const auto give_up = std::chrono::steady_clock::now() + kHandlerLimit;
  while (answer.wait_for(kStopLook) != std::future_status::ready) {
    if (connection.stopping() || std::chrono::steady_clock::now() >= give_up) return;
  }
  send_response(connection, answer.get(), with_body);
}

// Only a request with the token as its first path segment and our exact Host reaches the
// scheme's handler, marked as coming from the main view.
LoopbackVerdict verdict_for(LoopbackRequest head, const AudioSchemeHandler& handler, const std::string& token) {
  if (head.target.empty()) return LoopbackVerdict::refuse(400);
  std::vector<std::string_view> hosts;
  for (const auto& [name, value] : head.headers) {
    if (same_header_name(name, "host")) hosts.push_back(value);
  }
  std::optional<std::string_view> path = path_after_token(head.target, token);
  if (!path || !host_is_ours(hosts, head.port)) return LoopbackVerdict::refuse(403);
  if (const auto query = path->find('?'); query != std::string_view::npos) path = path->substr(0, query);

  AudioRequest request;
  request.method = std::move(head.method);
  request.path = std::string(*path);
  request.headers = std::move(head.headers);
  request.from_main_view = true;
  return LoopbackVerdict::answer([handler, request = std::move(request)](const LoopbackConnection& connection) {
    answer_request(handler, request, connection);
  });
}

std::mutex installed_mutex;
std::shared_ptr<LoopbackAudioBridge> installed_bridge;

}  // namespace

LoopbackAudioBridge::LoopbackAudioBridge(AudioSchemeHandler handler, LoopbackServerLimits limits)
    : handler_(std::move(handler)), limits_(limits), token_(new_uuid_v4()) {}

LoopbackAudioBridge::~LoopbackAudioBridge() = default;

void LoopbackAudioBridge::stop() {
  LoopbackHttpServer* server = nullptr;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    server = server_.get();
  }
  // Without the lock: an answer's handler may ask for a URL while the stop waits for it. The
  // server itself is kept until the bridge goes.
  if (server != nullptr) server->stop();
}

Status LoopbackAudioBridge::start_locked() {
  auto server = LoopbackHttpServer::start(
      [handler = handler_, token = token_](LoopbackRequest head) {
        return verdict_for(std::move(head), handler, token);
      },
      limits_, kAudioBridgeStartFailed);
  if (!server) return fail(server.error());
  server_ = std::move(*server);
  return ok();
}

Result<std::string> LoopbackAudioBridge::url_for(std::string_view item_id) {
  std::lock_guard lock(mutex_);
  if (stopped_) return fail(kAudioBridgeStartFailed);
  if (!started_) started_ = start_locked();
  if (!*started_) return fail(started_->error());
  return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + token_ + "/" + std::string(item_id);
}

unsigned short LoopbackAudioBridge::port() const {
  std::lock_guard lock(mutex_);
  return server_ ? server_->port() : 0;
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
