#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "account/device_id.h"
#include "account/session.h"
#include "audio_serving/audio_proxy.h"
#include "audio_serving/audio_proxy_server.h"
#include "audio_serving/proxy_upstream.h"
#include "audio_fixture.h"
#include "support/fake_media_routes.h"
#include "support/fake_service.h"
#include "support/loopback_peers.h"
#include "support/raw_http_client.h"
#include "support/unique_fd.h"

namespace tambolin::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIdToken = "id-token-ana";
// An item whose body cannot fit whole in the socket buffers between the service and a page that
// has stopped reading (the proxy asks for a 4 MiB send buffer, which the system doubles).
constexpr std::size_t kBiggerThanTheRelaysBuffers = 16 * 1024 * 1024;

std::string error_answer(int status) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Error\r\nContent-Length: 0\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n";
}

std::string fixed_head(int status, const std::string& type) {
  return "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: " + type +
         "\r\nAccept-Ranges: bytes\r\nCache-Control: private, no-store\r\nAccess-Control-Allow-Origin: *\r\n"
         "Connection: close\r\nX-Content-Type-Options: nosniff\r\n";
}

class AudioProxy : public AccountFilesFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    app.settings.api_base = media.api_base();
    sign_in(kIdToken);
    start_proxy(app, UpstreamLimits{});
  }

  void sign_in(std::optional<std::string> id_token) {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    held->signed_in() = SignedInSession{.email = "ana@example.com", .id_token = std::move(id_token), .home = {}, .key = key_of(7)};
  }
  void sign_out() {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    held->signed_in().reset();
  }

  void start_proxy(const AppHandle& handle, UpstreamLimits limits, LoopbackServerLimits listener = {}) {
    proxy.reset();
    auto client = UpstreamClient::build(limits);
    ASSERT_TRUE(client);
    AudioProxyContext context{.app = handle, .session = session};
    context.upstream = [shared = *client]() -> Result<std::shared_ptr<const UpstreamClient>> { return shared; };
    context.limits = listener;
    auto started = AudioProxyServer::start(std::move(context));
    ASSERT_TRUE(started);
    proxy = std::move(*started);
  }

  std::uint16_t port() const { return proxy->address().port; }
  std::string path(const std::string& id) const { return "/" + proxy->address().token + "/" + id; }

  RawReply get(const std::string& id, const std::string& extra_headers = "") {
    return exchange_raw(port(), get_request(port(), path(id), extra_headers));
  }

  std::string device_id() const { return read_file(data() / kDeviceIdFileName); }

  // A page connection that has sent its request for `id` and reads with a guard of 30 s
  // against a hanging test. Its small receive buffer holds back the proxy, as a player that
  // stops reading does: otherwise the system lets the buffer grow to tens of megabytes, and a
  // whole item may be relayed into it before the page has read a byte.
  UniqueFd open_page(const std::string& id) {
    UniqueFd page(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port());
    const timeval guard{30, 0};
    ::setsockopt(page.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    const int small_buffer = 64 * 1024;
    ::setsockopt(page.get(), SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer);
    EXPECT_EQ(::connect(page.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request = get_request(port(), path(id));
    EXPECT_EQ(::send(page.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    return page;
  }

  FakeService service;
  FakeMediaRoutes media{service};
  Session session;
  std::unique_ptr<AudioProxyServer> proxy;
};

TEST_F(AudioProxy, RelaysAWholeItemWithTheAccountsCredentials) {
  const RawReply reply = get("TB-1001");
  EXPECT_EQ(reply.raw, fixed_head(200, "audio/mpeg") + "content-length: 40000\r\n\r\n" + media.bytes_of("TB-1001"));

  const auto seen = media.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "item_id=TB-1001");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kIdToken);
  EXPECT_EQ(seen[0].header("X-Tambolin-Device"), device_id());
  EXPECT_TRUE(is_uuid_text(device_id()));
  EXPECT_EQ(seen[0].header("X-Tambolin-Platform"), "windows");
  EXPECT_EQ(seen[0].header_count("Range"), 0u);
}

TEST_F(AudioProxy, PassesThePagesRangeThroughUnchanged) {
  const std::string whole = media.bytes_of("PAD-3");
  const RawReply part = get("PAD-3", "range: bytes=500-999\r\n");
  EXPECT_EQ(part.raw, fixed_head(206, "audio/mpeg") +
                          "content-length: 500\r\ncontent-range: bytes 500-999/40000\r\n\r\n" + whole.substr(500, 500));

  const RawReply from_start = get("PAD-3", "Range:   bytes=0-  \r\n");
  EXPECT_EQ(from_start.status_line, "HTTP/1.1 206 OK");
  EXPECT_EQ(from_start.header("content-range"), "bytes 0-39999/40000");
  EXPECT_EQ(from_start.body, whole);

  // Values the proxy accepts go upstream as received; a "Range " header is no Range at all.
  EXPECT_EQ(get("PAD-3", "Range: bytes=+5-\r\n").status, 200);
  EXPECT_EQ(get("PAD-3", "Range : bytes=9-1\r\n").status, 200);
  // The service's own refusal of a range comes back as its code.
  EXPECT_EQ(get("PAD-3", "Range: bytes=90000-\r\n").raw, error_answer(416));

  const auto seen = media.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=500-999");
  EXPECT_EQ(seen[1].header("Range"), "bytes=0-");
  EXPECT_EQ(seen[2].header("Range"), "bytes=+5-");
  EXPECT_EQ(seen[3].header_count("Range"), 0u);
  EXPECT_EQ(seen[4].header("Range"), "bytes=90000-");
}

TEST_F(AudioProxy, RefusesWithBareStatusesBeforeAskingTheService) {
  const std::string token = proxy->address().token;
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"HEAD " + path("TB-1") + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n", 405},
      {get_request(port(), "/TB-1"), 403},
      {get_request(port(), "/00000000-0000-4000-8000-000000000000/TB-1"), 403},
      {"GET " + path("TB-1") + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port()) + "\r\n\r\n", 403},
      {"GET " + path("TB-1") + " HTTP/1.1\r\n\r\n", 403},
      {get_request(port(), path("T")), 400},
      {get_request(port(), path("TB-1?x=1")), 400},
      {get_request(port(), path("TB-1"), "Range: bytes=0-\r\nRange: bytes=0-\r\n"), 416},
      {get_request(port(), path("TB-1"), "Range: bytes=100-50\r\n"), 416},
  };
  for (const Case& c : cases) EXPECT_EQ(exchange_raw(port(), c.request).raw, error_answer(c.status)) << c.request;
  EXPECT_TRUE(media.requests().empty());
}

TEST_F(AudioProxy, CapsTheHeadAt8192Bytes) {
  // 9000 bytes with no end of head.
  EXPECT_EQ(exchange_raw(port(), std::string(9000, 'a')).raw, error_answer(431));
  // A head that only ends past 8192 bytes, with more bytes after it.
  std::string long_head = get_request(port(), path("TB-1"), "X-Pad: \r\n");
  long_head.insert(long_head.size() - 4, std::string(8195 - long_head.size(), 'p'));
  ASSERT_EQ(long_head.size(), 8195u);
  EXPECT_EQ(exchange_raw(port(), long_head + "extra bytes").raw, error_answer(431));
  // Exactly 8192 bytes with nothing after them is a head; its wrong token is what is refused.
  std::string full_head = get_request(port(), "/wrong/TB-1", "X-Pad: \r\n");
  full_head.insert(full_head.size() - 4, std::string(8192 - full_head.size(), 'p'));
  ASSERT_EQ(full_head.size(), 8192u);
  EXPECT_EQ(exchange_raw(port(), full_head).raw, error_answer(403));
}

TEST_F(AudioProxy, DropsAPageThatStopsSendingWithoutAnAnswer) {
  start_proxy(app, UpstreamLimits{}, LoopbackServerLimits{.silence_limit = 50ms});
  const RawReply silent = exchange_raw(port(), "");
  EXPECT_TRUE(silent.raw.empty());
  const RawReply half = exchange_raw(port(), "GET " + path("TB-1") + " HTTP/1.1\r\n");
  EXPECT_TRUE(half.raw.empty());
  EXPECT_TRUE(media.requests().empty());
}

TEST_F(AudioProxy, NeedsASignedInSessionWithATokenAndADeviceId) {
  sign_in(std::nullopt);  // signed in without a connection
  EXPECT_EQ(get("TB-1").raw, error_answer(401));
  sign_out();
  EXPECT_EQ(get("TB-1").raw, error_answer(401));

  sign_in(kIdToken);
  start_proxy(app_without_data_folder(), UpstreamLimits{});
  EXPECT_EQ(get("TB-1").raw, error_answer(503));

  // No upstream client: 503, with the session and device in order.
  AudioProxyContext context{.app = app, .session = session};
  context.upstream = []() -> Result<std::shared_ptr<const UpstreamClient>> { return fail(kAudioClientUnavailable); };
  auto started = AudioProxyServer::start(std::move(context));
  ASSERT_TRUE(started);
  proxy = std::move(*started);
  EXPECT_EQ(get("TB-1").raw, error_answer(503));
  EXPECT_TRUE(media.requests().empty());
}

TEST_F(AudioProxy, MapsTheServicesStatusesAndTypes) {
  struct Case {
    ScriptedReply reply;
    int status;  // of the page's error answer
  };
  const auto with_status = [](int status) { return ScriptedReply::text(status, "audio/mpeg", "x"); };
  const auto with_type = [](std::string type) { return ScriptedReply::text(200, std::move(type), "x"); };
  const Case refusals[] = {
      {with_status(401), 401}, {with_status(403), 403},         {with_status(404), 404},
      {with_status(416), 416}, {with_status(500), 500},         {with_status(503), 503},
      {with_status(400), 400}, {ScriptedReply::empty(204), 400}, {ScriptedReply::empty(304), 400},
      {with_status(302), 400}, {with_status(201), 400},
      {with_type("Audio/MPEG"), 502},  {with_type("text/html"), 502}, {with_type(""), 502},
      {with_type("application/octet-stream; x=1"), 502}
  };
  for (const Case& c : refusals) {
    media.script_next(c.reply);
    EXPECT_EQ(get("TB-1").raw, error_answer(c.status)) << c.reply.status;
  }

  struct Relayed {
    ScriptedReply reply;
    std::string type;
  };
  ScriptedReply untyped = ScriptedReply::empty(200);
  untyped.body = "abc";
  const Relayed relayed[] = {
      {with_type("audio/mpeg; rate=44100"), "audio/mpeg; rate=44100"},
      {with_type("application/octet-stream"), "application/octet-stream"},
      {untyped, "application/octet-stream"},
      {with_type("audio/mp\xc3\xa9g"), "application/octet-stream"},  // not visible ASCII
  };
  for (const Relayed& r : relayed) {
    media.script_next(r.reply);
    const RawReply reply = get("TB-1");
    EXPECT_EQ(reply.raw, fixed_head(200, r.type) + "content-length: " + std::to_string(r.reply.body.size()) +
                             "\r\n\r\n" + r.reply.body)
        << r.type;
  }
}

TEST_F(AudioProxy, RelaysAChunkedBodyWithoutALength) {
  ScriptedReply chunked;
  chunked.status = 200;
  chunked.headers = {{"Content-Type", "audio/ogg"}, {"Transfer-Encoding", "chunked"}};
  chunked.body = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  media.script_next(chunked);
  EXPECT_EQ(get("TB-1").raw, fixed_head(200, "audio/ogg") + "\r\nhello world");
}

TEST_F(AudioProxy, AnswersBadGatewayWhenNoReplyHeadArrives) {
  app.settings.api_base = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api";
  start_proxy(app, UpstreamLimits{});
  EXPECT_EQ(get("TB-1").raw, error_answer(502));

  app.settings.api_base = media.api_base();
  start_proxy(app, UpstreamLimits{.connect = 10s, .total = 200ms});
  media.script_next(ScriptedReply::never_answer());
  EXPECT_EQ(get("TB-1").raw, error_answer(502));
}

TEST_F(AudioProxy, EndsTheBodyEarlyWhenTheServiceStalls) {
  start_proxy(app, UpstreamLimits{.connect = 10s, .total = 800ms});
  media.fail_item("TB-9", FakeMediaRoutes::Failure::stall_after_head);
  const RawReply reply = get("TB-9");
  EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.header("content-length"), "40000");
  EXPECT_EQ(reply.body, media.bytes_of("TB-9").substr(0, 1024));
}

TEST_F(AudioProxy, ServesEachConnectionOnItsOwnThread) {
  // One page request waits on a service that stalls after the head; another is served
  // meanwhile. The stalled one ends when the service goes away.
  media.fail_item("TB-SLOW", FakeMediaRoutes::Failure::stall_after_head);
  RawReply stalled;
  std::thread waiting([&] { stalled = get("TB-SLOW"); });
  ASSERT_TRUE(service.wait_for_replies(1));  // its head and first bytes are out before the service goes
  const RawReply served = get("TB-FAST");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, media.bytes_of("TB-FAST"));
  service.stop();
  waiting.join();
  EXPECT_EQ(stalled.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(stalled.body, media.bytes_of("TB-SLOW").substr(0, 1024));
}

TEST_F(AudioProxy, KeepsServingAfterAPageLeavesInTheMiddleOfABody) {
  // Writing to a page that went away ends only that answer; the proxy serves the next page.
  media.set_item_size("TB-BIG", kBiggerThanTheRelaysBuffers);
  {
    const UniqueFd page = open_page("TB-BIG");
    char first[1024];
    ASSERT_GT(::recv(page.get(), first, sizeof first, 0), 0);
  }  // the page closes its end here, with most of the body unsent
  const RawReply next = get("TB-2");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, media.bytes_of("TB-2"));
}

TEST_F(AudioProxy, ReusesItsConnectionToTheServiceWithoutCarryingHeadersOver) {
  // A ranged request, then plain ones for other items, all on one connection to the service;
  // each carries its own credentials and only its own range.
  EXPECT_EQ(get("TB-1", "Range: bytes=10-19\r\n").body, media.bytes_of("TB-1").substr(10, 10));
  EXPECT_EQ(get("TB-2").body, media.bytes_of("TB-2"));
  sign_in("id-token-renewed");
  EXPECT_EQ(get("TB-3").body, media.bytes_of("TB-3"));

  EXPECT_EQ(service.connections_accepted(), 1u);
  const auto seen = media.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=10-19");
  EXPECT_EQ(seen[1].header_count("Range"), 0u);
  EXPECT_EQ(seen[1].query, "item_id=TB-2");
  EXPECT_EQ(seen[1].header("Authorization"), std::string("Bearer ") + kIdToken);
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer id-token-renewed");
  for (const HttpRequest& request : seen) {
    EXPECT_EQ(request.header_count("Authorization"), 1u);
    EXPECT_EQ(request.header("X-Tambolin-Device"), device_id());
    EXPECT_EQ(request.header("X-Tambolin-Platform"), "windows");
  }
}

TEST_F(AudioProxy, OpensANewConnectionAfterAnAbortedOrClosedOne) {
  // A page that leaves in the middle of a body takes that service connection with it (its
  // body was never read to the end); the next request connects anew and gets its own bytes.
  media.set_item_size("TB-BIG", kBiggerThanTheRelaysBuffers);
  {
    const UniqueFd page = open_page("TB-BIG");
    char first[1024];
    ASSERT_GT(::recv(page.get(), first, sizeof first, 0), 0);
  }
  EXPECT_EQ(get("TB-2").body, media.bytes_of("TB-2"));
  EXPECT_EQ(service.connections_accepted(), 2u);

  // The service closes its idle connections (here by restarting on the same port): the kept
  // connection is found dead and replaced, and the page never notices.
  const std::uint16_t service_port = service.port();
  service.stop();
  ASSERT_TRUE(service.start(service_port));
  const RawReply after_restart = get("TB-3");
  EXPECT_EQ(after_restart.status, 200);
  EXPECT_EQ(after_restart.body, media.bytes_of("TB-3"));
  EXPECT_EQ(service.connections_accepted(), 3u);
}

TEST_F(AudioProxy, PassesOnWhatArrivedWithoutWaitingForMore) {
  // The service sends its head and the first 1024 bytes, then nothing for as long as the
  // request may last: the page has those bytes while the transfer still runs.
  media.fail_item("TB-9", FakeMediaRoutes::Failure::stall_after_head);
  const UniqueFd page = open_page("TB-9");
  const std::string expected = fixed_head(200, "audio/mpeg") + "content-length: 40000\r\n\r\n" +
                               media.bytes_of("TB-9").substr(0, 1024);
  std::string received;
  char piece[4096];
  while (received.size() < expected.size()) {
    const ssize_t got = ::recv(page.get(), piece, sizeof piece, 0);
    if (got <= 0) break;
    received.append(piece, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(received, expected);
  service.stop();  // ends the stalled transfer
}

TEST_F(AudioProxy, GoingInTheMiddleOfARelayEndsItAndItsTransfer) {
  // The service sends its head and the first bytes, then nothing for as long as the request may
  // last, and the proxy goes meanwhile (as at the program's exit): the relay ends with it, its
  // transfer aborted, rather than running on after the proxy and what it uses are gone.
  media.fail_item("TB-9", FakeMediaRoutes::Failure::stall_after_head);
  const UniqueFd page = open_page("TB-9");
  const std::string expected = fixed_head(200, "audio/mpeg") + "content-length: 40000\r\n\r\n" +
                               media.bytes_of("TB-9").substr(0, 1024);
  std::string received;
  char piece[4096];
  while (received.size() < expected.size()) {
    const ssize_t got = ::recv(page.get(), piece, sizeof piece, 0);
    if (got <= 0) break;
    received.append(piece, static_cast<std::size_t>(got));
  }
  ASSERT_EQ(received, expected);

  proxy.reset();
  EXPECT_EQ(peer_state(page, 0ms), PeerState::closed);
}

TEST_F(AudioProxy, GivesConcurrentRequestsConnectionsOfTheirOwn) {
  // More requests at once than the client keeps idle handles for; every page gets exactly its
  // own item, and afterwards the kept connections serve new requests.
  constexpr int kPages = 12;
  for (int i = 0; i < kPages; ++i) media.set_item_size("TB-C" + std::to_string(i), 200'000 + 1'000 * static_cast<std::size_t>(i));
  std::vector<RawReply> replies(kPages);
  std::vector<std::thread> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.emplace_back([&, i] { replies[static_cast<std::size_t>(i)] = get("TB-C" + std::to_string(i)); });
  }
  for (std::thread& page : pages) page.join();
  for (int i = 0; i < kPages; ++i) {
    EXPECT_EQ(replies[static_cast<std::size_t>(i)].body, media.bytes_of("TB-C" + std::to_string(i))) << i;
  }
  const std::size_t opened = service.connections_accepted();
  EXPECT_LE(opened, static_cast<std::size_t>(kPages));
  EXPECT_EQ(get("TB-C0").body, media.bytes_of("TB-C0"));
  EXPECT_EQ(service.connections_accepted(), opened);
}

TEST_F(AudioProxy, ServesTheServicesOwnFailuresForAnItem) {
  media.fail_item("TB-4", FakeMediaRoutes::Failure::unauthorized);
  EXPECT_EQ(get("TB-4").raw, error_answer(401));
  media.fail_item("TB-4", FakeMediaRoutes::Failure::forbidden);
  EXPECT_EQ(get("TB-4").raw, error_answer(403));
  media.fail_item("TB-4", FakeMediaRoutes::Failure::not_found);
  EXPECT_EQ(get("TB-4").raw, error_answer(404));
}

// An MP3 item as the service may send one: an ID3v2 tag of 100 bytes, then MPEG-1 layer III
// frames at 320 kbit/s and 44.1 kHz (1,044 bytes, or 1,045 with padding) whose bodies hold
// sync words that are no frames.
struct Mp3Item {
  std::string bytes;
  std::vector<std::size_t> frame_starts;
};

Mp3Item mp3_item(int frames) {
  Mp3Item item;
  item.bytes = std::string("ID3\x04\x00\x00\x00\x00\x00\x5A", 10) + std::string(90, '\0');
  for (int i = 0; i < frames; ++i) {
    const bool padded = i % 3 == 1;
    item.frame_starts.push_back(item.bytes.size());
    std::string frame = {'\xFF', '\xFB', padded ? '\xE2' : '\xE0', '\x44'};
    for (std::size_t at = 4; at < (padded ? 1045u : 1044u); ++at) frame += at % 97 == 0 ? '\xFF' : static_cast<char>(at);
    item.bytes += frame;
  }
  return item;
}

TEST_F(AudioProxy, ServesASourceThatStartsAtTheFirstFrameOfItsShareOfTheAudio) {
  const Mp3Item item = mp3_item(40);
  media.set_item_content("TB-7", item.bytes);
  const std::size_t size = item.bytes.size();
  // That share of the audio bytes after the tag, then the next frame.
  const auto rough_for = [&](std::size_t millionths) { return 100 + (size - 100) * millionths / 1'000'000; };
  const auto start_for = [&](std::size_t millionths) {
    return *std::ranges::find_if(item.frame_starts, [&](std::size_t at) { return at >= rough_for(millionths); });
  };
  const std::size_t rough = rough_for(500'000);
  const std::size_t start = start_for(500'000);
  const std::string source = item.bytes.substr(start);

  const RawReply whole = get("TB-7?start=500000");
  EXPECT_EQ(whole.raw, fixed_head(200, "audio/mpeg") + "content-length: " + std::to_string(source.size()) + "\r\n\r\n" + source);
  // The tag's header and the size, the bytes around the rough start, then the source.
  const auto seen = media.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=0-9");
  EXPECT_EQ(seen[1].header("Range"), "bytes=" + std::to_string(rough) + "-" + std::to_string(rough + 8191));
  EXPECT_EQ(seen[2].header("Range"), "bytes=" + std::to_string(start) + "-");
  for (const auto& request : seen) EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kIdToken);

  // The page's ranges count from the source's first byte.
  const std::string total = "/" + std::to_string(source.size());
  const RawReply part = get("TB-7?start=500000", "Range: bytes=10-19\r\n");
  EXPECT_EQ(part.raw, fixed_head(206, "audio/mpeg") + "content-length: 10\r\ncontent-range: bytes 10-19" + total +
                          "\r\n\r\n" + source.substr(10, 10));
  const RawReply tail = get("TB-7?start=500000", "Range: bytes=-100\r\n");
  EXPECT_EQ(tail.header("content-range"), "bytes " + std::to_string(source.size() - 100) + "-" +
                                               std::to_string(source.size() - 1) + total);
  EXPECT_EQ(tail.body, source.substr(source.size() - 100));
  EXPECT_EQ(get("TB-7?start=500000", "Range: bytes=" + std::to_string(source.size()) + "-\r\n").raw, error_answer(416));

  // The start of the audio itself, and its last frames; a share inside the last frame has no
  // whole frame after it: the source is that last frame.
  EXPECT_EQ(get("TB-7?start=0").body, item.bytes.substr(100));
  ASSERT_EQ(start_for(950'000), item.frame_starts[38]);
  EXPECT_EQ(get("TB-7?start=950000").body, item.bytes.substr(item.frame_starts[38]));
  ASSERT_GT(rough_for(999'999), item.frame_starts[39]);
  const RawReply last_frame = get("TB-7?start=999999");
  EXPECT_EQ(last_frame.header("content-length"), std::to_string(size - item.frame_starts[39]));
  EXPECT_EQ(last_frame.body, item.bytes.substr(item.frame_starts[39]));
}

TEST_F(AudioProxy, AnswersAWindowItCannotPlaceWithoutRelayingTheItem) {
  // No frames where the share falls: the service's own bytes for the item.
  EXPECT_EQ(get("TB-8?start=500000").raw, error_answer(502));
  // A service that sends the whole item for a range.
  media.set_item_content("TB-7", mp3_item(10).bytes);
  media.script_next(ScriptedReply::text(200, "audio/mpeg", mp3_item(10).bytes));
  EXPECT_EQ(get("TB-7?start=500000").raw, error_answer(502));
  // The service's refusals, as for the item itself.
  media.fail_item("TB-7", FakeMediaRoutes::Failure::not_found);
  EXPECT_EQ(get("TB-7?start=500000").raw, error_answer(404));
  // A tag that fills the item leaves no audio.
  media.clear_failure("TB-7");
  media.set_item_content("TB-9", std::string("ID3\x04\x00\x00\x00\x00\x00\x5A", 10) + std::string(90, '\0'));
  EXPECT_EQ(get("TB-9?start=0").raw, error_answer(416));
  // The page's own request is never relayed whole in place of a source.
  for (const auto& request : media.requests()) EXPECT_TRUE(request.header("Range").has_value());
}

TEST(ProcessAudioProxy, StartsOnceAndKeepsItsPortAndToken) {
  // The process-wide proxy keeps what its first caller gave it for good.
  static Session session;
  static const AppHandle app = [] {
    AppHandle handle;
    handle.folders = std::make_shared<FixedAppFolders>(std::nullopt);
    return handle;
  }();
  const auto first = audio_proxy_url(app, session, "TB-1001");
  const auto second = audio_proxy_url(app, session, "PAD_2");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  const std::regex form("http://127\\.0\\.0\\.1:([0-9]+)/([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})/(.*)");
  std::smatch one;
  std::smatch two;
  ASSERT_TRUE(std::regex_match(*first, one, form)) << *first;
  ASSERT_TRUE(std::regex_match(*second, two, form)) << *second;
  EXPECT_EQ(one[1], two[1]);
  EXPECT_EQ(one[2], two[2]);
  EXPECT_EQ(one[3], "TB-1001");
  EXPECT_EQ(two[3], "PAD_2");

  const auto running = running_audio_proxy(app, session);
  ASSERT_TRUE(running);
  EXPECT_EQ(std::to_string(running->port), one[1].str());
  // A URL from another run (another token) is refused; this run's own needs a session.
  EXPECT_EQ(exchange_raw(running->port,
                         get_request(running->port, "/00000000-0000-4000-8000-000000000000/TB-1001"))
                .raw,
            error_answer(403));
  EXPECT_EQ(exchange_raw(running->port, get_request(running->port, "/" + running->token + "/TB-1001")).raw,
            error_answer(401));
}

}  // namespace
}  // namespace tambolin::testing
