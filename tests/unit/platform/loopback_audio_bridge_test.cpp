#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_audio_bridge.h"
#include "support/loopback_peers.h"

namespace tambolin {
namespace {

// Answers every request with a fixed partial response and remembers what it was given.
class RecordingHandler {
 public:
  AudioSchemeHandler handler() {
    return [this](AudioRequest request, std::shared_ptr<AudioResponder> responder) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      AudioResponse response;
      response.status = 206;
      response.headers = {{"Content-Type", "audio/mpeg"}, {"Content-Range", "bytes 0-3/10"}};
      response.body = "ID3!";
      responder->respond(std::move(response));
    };
  }
  std::vector<AudioRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<AudioRequest> requests_;
};

// One request over a fresh connection; the whole answer as text ("" when the bridge closed
// without answering).
std::string send_request(unsigned short port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);  // all sent: the bridge sees the end of the stream
  std::string answer;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

class LoopbackAudioBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto url = bridge.url_for("TRK-1");
    ASSERT_TRUE(url.has_value());
    port = bridge.port();
    host = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(*url, "http://" + host + "/" + bridge.token() + "/TRK-1");
  }
  std::string get(const std::string& target, const std::string& host_line, const std::string& extra = "") {
    return send_request(port, "GET " + target + " HTTP/1.1\r\n" + host_line + extra + "\r\n");
  }

  RecordingHandler recorder;
  LoopbackAudioBridge bridge{recorder.handler()};
  unsigned short port = 0;
  std::string host;
};

TEST_F(LoopbackAudioBridgeTest, WithTokenAndHostTheHandlerAnswersUnchanged) {
  const std::string answer =
      get("/" + bridge.token() + "/TRK-1?x=1", "Host: " + host + "\r\n", "Range: bytes=0-3\r\n");
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 206 "));
  EXPECT_THAT(answer, ::testing::HasSubstr("\r\nContent-Range: bytes 0-3/10\r\n"));
  EXPECT_THAT(answer, ::testing::HasSubstr("\r\nContent-Type: audio/mpeg\r\n"));
  EXPECT_THAT(answer, ::testing::HasSubstr("\r\nContent-Length: 4\r\n"));
  EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\nID3!"));

  const auto requests = recorder.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/TRK-1");
  EXPECT_TRUE(requests[0].from_main_view);
  EXPECT_THAT(requests[0].headers, ::testing::Contains(std::pair<std::string, std::string>("Range", "bytes=0-3")));
}

TEST_F(LoopbackAudioBridgeTest, RequestsWithoutTheTokenOrOurHostAreRefused) {
  const std::string token = bridge.token();
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string ours = "Host: " + host + "\r\n";
  const struct {
    std::string target;
    std::string host_lines;
  } cases[] = {
      {"/TRK-1", ours},                                          // no token
      {"/" + token, ours},                                       // token without a path
      {"/" + token + "TRK-1", ours},                             // token not a whole segment
      {"/" + upper + "/TRK-1", ours},                            // case counts
      {"/00000000-0000-4000-8000-000000000000/TRK-1", ours},     // another token
      {"/" + token + "/TRK-1", ""},                              // no Host
      {"/" + token + "/TRK-1", "Host: localhost:" + std::to_string(port) + "\r\n"},
      {"/" + token + "/TRK-1", "Host: 127.0.0.1\r\n"},
      {"/" + token + "/TRK-1", "Host: evil.example\r\n"},
      {"/" + token + "/TRK-1", ours + "Host: evil.example\r\n"},  // a second Host
  };
  for (const auto& c : cases) {
    EXPECT_THAT(get(c.target, c.host_lines), ::testing::StartsWith("HTTP/1.1 403 Error\r\n")) << c.target << " " << c.host_lines;
  }
  EXPECT_TRUE(recorder.requests().empty());
}

TEST_F(LoopbackAudioBridgeTest, OversizedHeadIsRefusedAndSilenceIsDropped) {
  EXPECT_THAT(send_request(port, std::string(9000, 'a')), ::testing::StartsWith("HTTP/1.1 431 Error\r\n"));
  // The end of the stream before a complete head gets no answer at all.
  EXPECT_EQ(send_request(port, "GET /" + bridge.token() + "/TRK-1 HTTP/1.1\r\n"), "");
}

TEST_F(LoopbackAudioBridgeTest, SilentAndSlowPeersDoNotKeepThePageWaiting) {
  // With the program's own limits: 300 peers that connect and say nothing, and 20 that send a
  // byte now and then, hold no thread and do not stand between the page and its answer.
  const std::size_t threads_before = testing::thread_count();
  std::vector<testing::UniqueFd> peers;
  for (int i = 0; i < 300; ++i) peers.push_back(testing::connect_loopback(port));
  std::vector<testing::UniqueFd> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(testing::connect_loopback(port));
    (void)::send(slow.back().get(), "GET /", 5, MSG_NOSIGNAL);
  }
  for (int round = 0; round < 10; ++round) {
    for (const auto& peer : slow) (void)::send(peer.get(), "x", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(testing::thread_count(), threads_before);
  }

  const std::string answer = get("/" + bridge.token() + "/TRK-1", "Host: " + host + "\r\n");
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 206 "));
  EXPECT_EQ(recorder.requests().size(), 1u);
  EXPECT_LE(testing::thread_count(), threads_before + 1);  // at most the answer's thread, ending
}

TEST(LoopbackAudioBridge, HandlerThatNeverAnswersOrThrowsGives404) {
  const AudioSchemeHandler handlers[] = {
      [](AudioRequest, std::shared_ptr<AudioResponder>) {},
      [](AudioRequest, std::shared_ptr<AudioResponder>) { throw std::runtime_error("broken"); },
  };
  for (const auto& handler : handlers) {
    LoopbackAudioBridge bridge(handler);
    ASSERT_TRUE(bridge.url_for("TRK-1").has_value());
    const std::string host = "127.0.0.1:" + std::to_string(bridge.port());
    const std::string answer =
        send_request(bridge.port(), "GET /" + bridge.token() + "/TRK-1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 404 "));
  }
}

TEST(LoopbackAudioBridge, GoingEndsAnAnswerStillWaitingForItsHandler) {
  // A handler that keeps its responder without answering holds its answer for minutes; the
  // bridge going ends that answer at once and waits for it.
  std::promise<std::shared_ptr<AudioResponder>> kept;
  auto bridge = std::make_unique<LoopbackAudioBridge>(
      [&kept](AudioRequest, std::shared_ptr<AudioResponder> responder) { kept.set_value(std::move(responder)); });
  ASSERT_TRUE(bridge->url_for("TRK-1").has_value());
  const unsigned short port = bridge->port();
  const testing::UniqueFd page = testing::connect_loopback(port);
  const std::string request =
      "GET /" + bridge->token() + "/TRK-1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ASSERT_EQ(::send(page.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  auto handed = kept.get_future();
  ASSERT_EQ(handed.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  bridge.reset();
  EXPECT_EQ(testing::peer_state(page, std::chrono::milliseconds(0)), testing::PeerState::closed);
  handed.get()->respond(AudioResponse{});  // too late: nobody waits for it any more
}

TEST(LoopbackAudioBridge, AStoppedBridgeHandsOutNoUrlAndTakesNoConnection) {
  // What the program does at its exit: nothing is served after the stop, and a bridge never
  // started stays so.
  LoopbackAudioBridge bridge([](AudioRequest, std::shared_ptr<AudioResponder>) {});
  ASSERT_TRUE(bridge.url_for("A1").has_value());
  const unsigned short port = bridge.port();
  bridge.stop();
  EXPECT_EQ(bridge.url_for("A1").error(), "No pudimos iniciar el reproductor.");
  EXPECT_FALSE(testing::connect_loopback(port).valid());
  bridge.stop();  // a second stop changes nothing

  LoopbackAudioBridge unused([](AudioRequest, std::shared_ptr<AudioResponder>) {});
  unused.stop();
  EXPECT_EQ(unused.url_for("A1").error(), "No pudimos iniciar el reproductor.");
  EXPECT_EQ(unused.port(), 0);
}

TEST(LoopbackAudioBridge, SamePortAndTokenForEveryUrlOfOneBridge) {
  LoopbackAudioBridge bridge([](AudioRequest, std::shared_ptr<AudioResponder>) {});
  EXPECT_EQ(bridge.port(), 0);  // nothing listens before the first URL
  const auto first = bridge.url_for("A1");
  const auto second = bridge.url_for("B2");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->substr(0, first->size() - 2), second->substr(0, second->size() - 2));
  LoopbackAudioBridge other([](AudioRequest, std::shared_ptr<AudioResponder>) {});
  EXPECT_NE(other.token(), bridge.token());
}

}  // namespace
}  // namespace tambolin
