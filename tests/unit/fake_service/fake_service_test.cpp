#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "account/http_client.h"
#include "support/fake_service.h"

namespace tambolin::testing {
namespace {

using namespace std::chrono_literals;

// A request in another thread with a limit far longer than the test, so only the server can
// end it early.
std::future<HttpReply> post_in_background(const std::string& url) {
  return std::async(std::launch::async, [url] {
    auto client = build_http_client(60s);
    if (!client) return HttpReply{};
    return client->post(url, {}, "{}");
  });
}

TEST(FakeService, GateHoldsTheRequestWhileTheTestChangesState) {
  FakeService service;
  ASSERT_TRUE(service.start());
  auto gate = service.gate();
  std::atomic<int> balance{100};
  service.route("POST", "/api/app-balance.php", [&, gate](const HttpRequest&) {
    gate->pass();
    return ScriptedReply::json(Json{{"balance_cents", balance.load()}});
  });

  auto reply = post_in_background(service.base_url() + "/api/app-balance.php");
  ASSERT_TRUE(gate->wait_for_arrivals(1));
  balance = 250;
  gate->open();

  const HttpReply answered = reply.get();
  ASSERT_EQ(answered.stage, HttpReply::Stage::complete);
  EXPECT_EQ(answered.body, R"({"balance_cents":250})");
}

TEST(FakeService, StopsWhileConnectionsStallOrWaitAtAGate) {
  std::future<HttpReply> silent, stalled, held;
  {
    FakeService service;
    ASSERT_TRUE(service.start());
    auto gate = service.gate();  // never opened by the test
    service.route("POST", "/silent", [](const HttpRequest&) { return ScriptedReply::never_answer(); });
    service.route("POST", "/stall", [](const HttpRequest&) { return ScriptedReply::head_then_stall(200, "{", 50); });
    service.route("POST", "/held", [gate](const HttpRequest&) {
      gate->pass();
      return ScriptedReply::json(Json{{"ok", true}});
    });
    silent = post_in_background(service.base_url() + "/silent");
    stalled = post_in_background(service.base_url() + "/stall");
    held = post_in_background(service.base_url() + "/held");
    ASSERT_TRUE(service.wait_for_requests(3));
    ASSERT_TRUE(gate->wait_for_arrivals(1));
    ASSERT_TRUE(service.wait_for_replies(1));  // the stalled head is out: the stop cuts its body
  }  // the destructor must end every connection instead of waiting for the clients

  EXPECT_EQ(silent.get().stage, HttpReply::Stage::no_reply_head);
  const HttpReply cut = stalled.get();
  EXPECT_EQ(cut.stage, HttpReply::Stage::body_failed);
  EXPECT_EQ(cut.status, 200);
  held.get();  // either answered or cut off, depending on which the server reached first
}

TEST(FakeService, KeepsServingAfterAClientGivesUp) {
  FakeService service;
  ASSERT_TRUE(service.start());
  service.route("POST", "/silent", [](const HttpRequest&) { return ScriptedReply::never_answer(); });
  service.route("POST", "/fine", [](const HttpRequest&) { return ScriptedReply::json(Json{{"ok", true}}); });

  auto client = build_http_client(200ms);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->post(service.base_url() + "/silent", {}, "").stage, HttpReply::Stage::no_reply_head);

  auto next = build_http_client(5s);
  ASSERT_TRUE(next);
  const HttpReply fine = next->post(service.base_url() + "/fine", {}, "");
  EXPECT_EQ(fine.stage, HttpReply::Stage::complete);
  EXPECT_EQ(fine.body, R"({"ok":true})");
  const HttpReply missing = next->post(service.base_url() + "/nowhere", {}, "");
  EXPECT_EQ(missing.status, 404);
}

}  // namespace
}  // namespace tambolin::testing
