/*
 * Drives a real LoopbackHttpServer over loopback connections, and its two head functions on plain
 * strings. A complete head becomes a LoopbackRequest, the handler turns that into a
 * LoopbackVerdict, and the work of an answer then runs with the connection on another thread.
 * State that handlers capture by reference is declared before the server, so it is still there
 * while the server's destruction waits for running answers. Tests of a deadline or a cap lower
 * just that limit and leave the others at their defaults.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_http_server.h"
#include "support/gate.h"
#include "support/loopback_peers.h"
#include "support/raw_http_client.h"

namespace tambolin::testing {
namespace {

using namespace std::chrono_literals;

// Kept at namespace scope so that work running later on another thread can send it without
// capturing anything. Tests compare it with the raw bytes received, so a changed body needs a
// matching Content-Length.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// A failed start is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value, and yields null. Callers therefore assert the pointer before they touch the server.
std::unique_ptr<LoopbackHttpServer> start_server(LoopbackHandler handler, LoopbackServerLimits limits = {}) {
  auto started = LoopbackHttpServer::start(std::move(handler), limits, "No pudimos iniciar el reproductor.");
  EXPECT_TRUE(started);
  return started ? std::move(*started) : nullptr;
}

// The handler itself sends nothing: it hands back work that the server runs later with the
// connection.
LoopbackVerdict answer_ok(LoopbackRequest) {
  return LoopbackVerdict::answer([](const LoopbackConnection& connection) { (void)connection.send(kOk); });
}

TEST(LoopbackHead, IsCappedBeforeItsEndIsLookedFor) {
  EXPECT_EQ(head_progress(""), HeadProgress::incomplete);
  EXPECT_EQ(head_progress("GET / HTTP/1.1\r\n"), HeadProgress::incomplete);
  EXPECT_EQ(head_progress("GET / HTTP/1.1\r\n\r\nmore"), HeadProgress::complete);
  // The blank line ends at byte 18 and the rest is filler up to the limit. A buffer of exactly the
  // limit is still complete; one byte more is too large even though the same blank line is in it,
  // so size is judged first.
  std::string at_cap = "GET / HTTP/1.1\r\n\r\n";
  at_cap.resize(kLoopbackHeadLimit, 'x');
  EXPECT_EQ(head_progress(at_cap), HeadProgress::complete);
  EXPECT_EQ(head_progress(at_cap + "x"), HeadProgress::too_large);
  EXPECT_EQ(head_progress(std::string(9000, 'a')), HeadProgress::too_large);
}

TEST(LoopbackHead, SplitsTheHeadAndKeepsEveryByteRead) {
  // Each line bends the format once: a tab and a double space between the parts of the request
  // line, blanks around the Host value, a line without a colon, no space after "Range:", and an
  // empty value. The text after the blank line looks like a header but must stay out of the list,
  // while held keeps it.
  const std::string held =
      "GET\t/a/b?c=1  HTTP/1.1\r\nHost:  127.0.0.1:9 \t\r\nno colon here\r\nRange:bytes=0-\r\n"
      "X-Empty:\r\n\r\nAfter: the head\r\n";
  const LoopbackRequest request = parse_loopback_request(held, 9);
  EXPECT_EQ(request.held, held);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/a/b?c=1");
  EXPECT_EQ(request.port, 9);
  const HeaderList expected = {{"Host", "127.0.0.1:9"}, {"Range", "bytes=0-"}, {"X-Empty", ""}};
  EXPECT_EQ(request.headers, expected);

  // Leading spaces are skipped, and a missing target comes out as an empty string instead of
  // shifting the method.
  const LoopbackRequest bare = parse_loopback_request("  GET\r\n\r\n", 9);
  EXPECT_EQ(bare.method, "GET");
  EXPECT_EQ(bare.target, "");
  EXPECT_TRUE(bare.headers.empty());
}

TEST(LoopbackHttpServer, RefusesAnswersOrClosesAsTheHandlerDecides) {
  std::promise<std::thread::id> handler_thread;
  std::promise<std::thread::id> work_thread;
  auto server = start_server([&](LoopbackRequest request) {
    if (request.target == "/refuse") return LoopbackVerdict::refuse(403);
    if (request.target == "/nothing") return LoopbackVerdict{};
    if (request.target == "/throw") throw std::runtime_error("broken");
    // A promise takes one value and throws on a second, so just one request may get this far. That
    // holds because the first "/answer" sent below has an incomplete head and is never handed to
    // the handler.
    handler_thread.set_value(std::this_thread::get_id());
    return LoopbackVerdict::answer([&](const LoopbackConnection& connection) {
      work_thread.set_value(std::this_thread::get_id());
      (void)connection.send(kOk);
    });
  }, LoopbackServerLimits{.silence_limit = 200ms});
  ASSERT_TRUE(server);
  const auto port = server->port();
  EXPECT_EQ(exchange_raw(port, get_request(port, "/refuse")).raw,
            "HTTP/1.1 403 Error\r\nContent-Length: 0\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n");
  EXPECT_EQ(exchange_raw(port, get_request(port, "/nothing")).raw, "");
  // A throwing handler costs its own connection alone: the exchanges after this one are still
  // served by the same server.
  EXPECT_EQ(exchange_raw(port, get_request(port, "/throw")).raw, "");
  // The status line with its line break is 20 characters, so 22 also takes in the start of the
  // next header and shows that the line ends where it should.
  EXPECT_EQ(exchange_raw(port, std::string(9000, 'a')).raw.substr(0, 22), "HTTP/1.1 431 Error\r\nCo");
  // A page that stops sending before its head is complete gets nothing.
  EXPECT_EQ(exchange_raw(port, "GET /answer HTTP/1.1\r\n").raw, "");

  EXPECT_EQ(exchange_raw(port, get_request(port, "/answer")).raw, kOk);
  // The answer runs on a thread of its own, never on the thread that reads every head.
  EXPECT_NE(handler_thread.get_future().get(), work_thread.get_future().get());
}

TEST(LoopbackHttpServer, HeadsArrivingInPiecesAreJoined) {
  auto server = start_server(answer_ok);
  ASSERT_TRUE(server);
  const UniqueFd page = connect_loopback(server->port());
  ASSERT_TRUE(page.valid());
  // The four bytes that end the head are spread over three pieces, so looking for them in the
  // latest read alone would miss them.
  for (const std::string piece : {"GET /a HT", "TP/1.1\r\nHost: x\r", "\n", "\r\n"}) {
    ASSERT_EQ(::send(page.get(), piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(5ms);  // each piece in a read of its own
  }
  EXPECT_EQ(peer_state(page, 10s), PeerState::sent_bytes);
}

TEST(LoopbackHttpServer, ASlowSenderIsCutAtTheHeadDeadline) {
  // One byte every 10 ms, always within the silence limit, would take 4 s to finish its head.
  auto server = start_server(answer_ok, LoopbackServerLimits{.head_deadline = 300ms, .silence_limit = 5s});
  ASSERT_TRUE(server);
  const auto began = std::chrono::steady_clock::now();  // before the server's clock starts
  const UniqueFd slow = connect_loopback(server->port());
  ASSERT_TRUE(slow.valid());
  const std::string head = "GET /a HTTP/1.1\r\nX-Pad: " + std::string(400, 'p') + "\r\n\r\n";
  std::size_t sent = 0;
  PeerState state = PeerState::still_open;
  // peer_state waits up to 10 ms for a change, so it both paces the bytes and notices the cut. A
  // failed send leaves the state as still_open, which is why the state is looked at once more
  // after the loop.
  while (sent < head.size() && state == PeerState::still_open) {
    if (::send(slow.get(), head.data() + sent, 1, MSG_NOSIGNAL) != 1) break;  // already cut
    ++sent;
    state = peer_state(slow, 10ms);
  }
  if (state == PeerState::still_open) state = peer_state(slow, 1s);
  EXPECT_EQ(state, PeerState::closed);
  // The whole head is 428 bytes. Stopping short of that shows the connection was cut while the
  // head was incomplete, not closed after an answer.
  EXPECT_LT(sent, head.size());
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
}

TEST(LoopbackHttpServer, TheOldestWaitingHeadMakesRoomForANewcomer) {
  auto server = start_server(answer_ok, LoopbackServerLimits{.waiting_heads = 2});
  ASSERT_TRUE(server);
  const UniqueFd oldest = connect_loopback(server->port());
  const UniqueFd second = connect_loopback(server->port());
  ASSERT_TRUE(oldest.valid() && second.valid());
  const UniqueFd third = connect_loopback(server->port());
  ASSERT_TRUE(third.valid());
  // The long wait gives the server time to take in the third connection. Once the oldest is
  // closed, the room has been made, so the second can be checked without waiting.
  EXPECT_EQ(peer_state(oldest, 10s), PeerState::closed);
  EXPECT_EQ(peer_state(second, 0ms), PeerState::still_open);
  // A page's request still gets through, at the expense of the silent ones.
  EXPECT_EQ(exchange_raw(server->port(), get_request(server->port(), "/a")).raw, kOk);
}

TEST(LoopbackHttpServer, AnswersBeyondTheBoundAreClosedAtOnce) {
  // Declared before the server because the work uses it by reference until the server has gone.
  Gate gate;
  auto server = start_server(
      [&](LoopbackRequest) {
        return LoopbackVerdict::answer([&](const LoopbackConnection& connection) {
          gate.pass();
          (void)connection.send(kOk);
        });
      },
      LoopbackServerLimits{.answering = 1});
  ASSERT_TRUE(server);
  const auto port = server->port();
  std::string held_answer;
  std::thread held([&] { held_answer = exchange_raw(port, get_request(port, "/a")).raw; });
  // Waiting until "/a" is inside its work makes sure the single slot is taken before "/b" is sent;
  // otherwise either of them could get it.
  ASSERT_TRUE(gate.wait_for_arrivals(1));
  EXPECT_EQ(exchange_raw(port, get_request(port, "/b")).raw, "");
  gate.open();
  held.join();
  EXPECT_EQ(held_answer, kOk);
  // The slot is given back when an answer ends.
  EXPECT_EQ(exchange_raw(port, get_request(port, "/c")).raw, kOk);
  // The two arrivals are "/a" and "/c": the work for "/b" was never run.
  EXPECT_EQ(gate.arrivals(), 2u);
}

// The server owns its answers: one still running when the server goes, here blocked reading a
// page that sends nothing more, is ended (its socket shut down) and waited for, so it never
// outlives the server or anything its work uses.
TEST(LoopbackHttpServer, GoingEndsTheAnswersStillRunningAndWaitsForThem) {
  // Atomic because the three answers count from threads of their own, and shared so that the
  // handler and its work hold the counters themselves.
  auto begun = std::make_shared<std::atomic<int>>(0);
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto server = start_server([begun, ended](LoopbackRequest) {
    return LoopbackVerdict::answer([begun, ended](const LoopbackConnection& connection) {
      ++*begun;
      char byte = 0;
      (void)::recv(connection.fd(), &byte, 1, 0);
      std::this_thread::sleep_for(50ms);  // winding down takes a moment, and is waited for too
      ++*ended;
    });
  });
  ASSERT_TRUE(server);
  std::vector<UniqueFd> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(connect_loopback(server->port()));
    const std::string request = get_request(server->port(), "/a");
    ASSERT_EQ(::send(pages.back().get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  // Waits at most 30 s for the three answers to be under way, so that the reset below meets
  // running work and not requests still being read.
  for (int waited = 0; *begun < 3 && waited < 3000; ++waited) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(*begun, 3);

  server.reset();
  // Read straight after the reset with no wait of its own: a server that ended its answers without
  // waiting would leave this below 3 during their 50 ms pause.
  EXPECT_EQ(*ended, 3);
  for (const UniqueFd& page : pages) EXPECT_EQ(peer_state(page, 0ms), PeerState::closed);
}

TEST(LoopbackHttpServer, SilentAndTricklingPeersCostNoThreadAndFewDescriptors) {
  auto server = start_server(answer_ok);
  ASSERT_TRUE(server);
  const auto port = server->port();
  // Counted once the server runs, so that its own threads and descriptors are part of the
  // baseline.
  const std::size_t threads_before = thread_count();
  const std::size_t descriptors_before = open_descriptor_count();

  std::vector<UniqueFd> silent;
  for (int i = 0; i < 300; ++i) silent.push_back(connect_loopback(port));
  std::vector<UniqueFd> trickling;
  for (int i = 0; i < 20; ++i) trickling.push_back(connect_loopback(port));
  for (int round = 0; round < 10; ++round) {
    // Results are ignored because a peer already dropped to make room cannot send, and
    // MSG_NOSIGNAL keeps that from killing the process with SIGPIPE. Ten bytes of "G" never
    // complete a head.
    for (const UniqueFd& peer : trickling) (void)::send(peer.get(), "G", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(exchange_raw(port, get_request(port, "/a"), 5).raw, kOk);

  // Our own 320 ends, at most 64 of the listener's, and nothing else.
  EXPECT_LE(open_descriptor_count(), descriptors_before + 320 + 64);
  EXPECT_LE(thread_count(), threads_before + 1);  // at most an answer's thread still ending
}

}  // namespace
}  // namespace tambolin::testing
