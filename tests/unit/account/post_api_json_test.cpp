/*
 * Checks how a JSON request to the service ends, at two levels. The PostApiJson tests go through
 * post_api_json, which turns each exchange into either the reply's JSON or one error text,
 * depending on whether a head arrived, whether the body parses, and what status and "ok" say. The
 * HttpClient tests look one layer below, at the stage, status and body that those decisions need.
 * Both run against a FakeService whose routes are set by each test, so a route must be in place
 * before its request is sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>

#include "account/http_client.h"
#include "account/service_request.h"
#include "support/answer_in_time.h"
#include "support/fake_service.h"

namespace tambolin {
namespace {

using testing::FakeService;
using testing::ScriptedReply;
using namespace std::chrono_literals;

// The path on the fake; address() builds the same one from api_base, which already ends in /api.
constexpr const char* kEndpoint = "/api/app-home.php";

class PostApiJson : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // service.
    ASSERT_TRUE(service.start());
    settings.api_base = service.base_url() + "/api";
    // Generous, so a loaded machine never turns a reply into a time-out; the silent-server
    // cases set their own short limit.
    settings.api_timeout = 10s;
  }

  std::string address() const { return settings.api_base + "/app-home.php"; }

  // Sets the route again on each call, so a table can run through many replies on one service. The
  // handler captures the reply by value because it may outlive this call.
  Result<Json> answer_with(ScriptedReply reply) {
    service.route("POST", kEndpoint, [reply](const testing::HttpRequest&) { return reply; });
    return post_api_json(settings, address(), Json{{"id_token", "token"}});
  }

  FakeService service;
  Settings settings;
};

// Each row uses only one of the last two fields: returned when succeeds is true, error when it is
// false.
struct ReplyRule {
  const char* name;
  ScriptedReply reply;
  bool succeeds;
  Json returned;      // when it succeeds: the reply, unchanged
  std::string error;  // otherwise: the text
};

TEST_F(PostApiJson, ReplyRules) {
  const Json accepted = Json::parse(R"({"ok":true,"notices":[{"id":1}],"message":"hola"})");
  const std::string html = "<!DOCTYPE html><html><body>Error</body></html>";
  // The body is judged first: whatever is not exactly one JSON value is an invalid reply, even
  // with status 502. Then a status outside 2xx, or an "ok" that is the boolean false, is a
  // refusal; 0, null and the text "false" are not. A refusal shows its message if that is a text,
  // even an empty one, and otherwise a general text.
  const ReplyRule rules[] = {
      {"2xx ok true returned whole", ScriptedReply::json(accepted), true, accepted, ""},
      {"ok absent", ScriptedReply::json(Json{{"balance_cents", 1500}}), true,
       Json{{"balance_cents", 1500}}, ""},
      {"ok 0", ScriptedReply::json(Json{{"ok", 0}}), true, Json{{"ok", 0}}, ""},
      {"ok null", ScriptedReply::json(Json{{"ok", nullptr}}), true, Json{{"ok", nullptr}}, ""},
      {"ok the text false", ScriptedReply::json(Json{{"ok", "false"}}), true, Json{{"ok", "false"}}, ""},
      {"201 counts as 2xx", ScriptedReply::json(Json{{"ok", true}}, 201), true, Json{{"ok", true}}, ""},
      {"json array", ScriptedReply::text(200, "application/json", "[1,\"dos\"]"), true,
       Json::array({1, "dos"}), ""},
      {"json number", ScriptedReply::text(200, "application/json", " 42 "), true, Json(42), ""},
      {"json in a text/html reply", ScriptedReply::text(200, "text/html", R"({"ok":true})"), true,
       Json{{"ok", true}}, ""},

      {"ok false with message", ScriptedReply::json(Json{{"ok", false}, {"message", "Sin saldo."}}),
       false, {}, "Sin saldo."},
      {"ok false without message", ScriptedReply::json(Json{{"ok", false}}), false, {},
       kRequestNotCompleted},
      {"ok false, empty message", ScriptedReply::json(Json{{"ok", false}, {"message", ""}}), false, {},
       ""},
      {"ok false, message a number", ScriptedReply::json(Json{{"ok", false}, {"message", 5}}), false,
       {}, kRequestNotCompleted},
      {"ok false, message null", ScriptedReply::json(Json{{"ok", false}, {"message", nullptr}}), false,
       {}, kRequestNotCompleted},
      {"404 with ok true", ScriptedReply::json(Json{{"ok", true}}, 404), false, {},
       kRequestNotCompleted},
      {"500 with message", ScriptedReply::json(Json{{"message", "En mantenimiento."}}, 500), false, {},
       "En mantenimiento."},
      {"400 with empty message", ScriptedReply::json(Json{{"message", ""}}, 400), false, {}, ""},
      {"500 bare array", ScriptedReply::text(500, "application/json", "[]"), false, {},
       kRequestNotCompleted},
      {"302 is not followed", [] {
         // A lambda called on the spot adds the Location header inside the table. The body says ok
         // true, so only the 302 status can make this row fail.
         auto r = ScriptedReply::json(Json{{"ok", true}}, 302);
         r.headers.emplace_back("Location", "/api/elsewhere.php");
         return r;
       }(), false, {}, kRequestNotCompleted},

      {"empty 200", ScriptedReply::empty(200), false, {}, kInvalidServerReply},
      {"204", ScriptedReply::empty(204), false, {}, kInvalidServerReply},
      {"html 200", ScriptedReply::text(200, "text/html", html), false, {}, kInvalidServerReply},
      {"html 502", ScriptedReply::text(502, "text/html", html), false, {}, kInvalidServerReply},
      {"cut-off json", ScriptedReply::text(200, "application/json", R"({"ok":tr)"), false, {},
       kInvalidServerReply},
      {"two json values", ScriptedReply::text(200, "application/json", "{} {}"), false, {},
       kInvalidServerReply},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.name);
    const Result<Json> result = answer_with(rule.reply);
    if (rule.succeeds) {
      ASSERT_TRUE(result.has_value()) << result.error();
      // The JSON is compared whole, so members such as "notices" must come through untouched.
      EXPECT_EQ(*result, rule.returned);
    } else {
      // The dump is evaluated only when the assertion fails, that is, when there is a value to
      // print.
      ASSERT_FALSE(result.has_value()) << result->dump();
      EXPECT_EQ(result.error(), rule.error);
    }
  }
  // The redirect's target was never asked for.
  EXPECT_TRUE(service.requests_to("/api/elsewhere.php").empty());
}

TEST_F(PostApiJson, SendsCompactJsonWithOnlyTheContentType) {
  service.route("POST", kEndpoint, [](const testing::HttpRequest&) { return ScriptedReply::json(Json{{"ok", true}}); });
  // Large enough that a client would otherwise ask for "100 Continue" first.
  const std::string large(2 * 1024 * 1024, 'a');
  const Json body = {{"id_token", "token"}, {"name", "Canción"}, {"items", {1, 2}}, {"filler", large}};

  ASSERT_TRUE(post_api_json(settings, address(), body));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests.front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, kEndpoint);
  EXPECT_EQ(sent.query, "");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header_count("Content-Type"), 1u);
  // With "Expect: 100-continue" the client would hold the 2 MiB body back until the server replied
  // to the head.
  EXPECT_EQ(sent.header_count("Expect"), 0u);
  // The token travels in the body alone.
  EXPECT_EQ(sent.header_count("Authorization"), 0u);
  // Members keep the order in which they were given, no blanks are added, and "ó" goes out as
  // UTF-8 and not as an escape.
  EXPECT_EQ(sent.body, R"({"id_token":"token","name":"Canción","items":[1,2],"filler":")" + large + "\"}");
}

TEST_F(PostApiJson, ServerThatNeverAnswersCannotBeReached) {
  // The whole limit is spent waiting here, so it is kept short. As no head arrives, the outcome is
  // the same as for a server that is down.
  settings.api_timeout = 1s;
  const Result<Json> result = answer_with(ScriptedReply::never_answer());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCannotReachService);
  EXPECT_EQ(service.requests().size(), 1u);  // it did arrive; only the reply never came
}

TEST_F(PostApiJson, ReplyHeadThenStalledBodyIsInvalid) {
  // The limit must strike after the head has arrived: the service sends it at once, and 1 s was
  // sometimes not enough for both threads to run on a machine at a load of 40. The stall is
  // what ends the request, so a longer limit costs only the wait.
  settings.api_timeout = 5s;
  const Result<Json> result = answer_with(ScriptedReply::head_then_stall(200, R"({"ok":)", 4096));
  ASSERT_FALSE(result);
  // Once the head is in, the service was reached, so running out of time in the body is an invalid
  // reply and not a connection error.
  EXPECT_EQ(result.error(), kInvalidServerReply);
}

TEST_F(PostApiJson, RepliesLongerThanTheCapAreInvalid) {
  // A JSON text of exactly the cap is read; one byte more is refused before it is parsed.
  const std::string filler(kMaxReplyBodyBytes - 2, 'a');
  const Result<Json> at_cap = answer_with(ScriptedReply::text(200, "application/json", "\"" + filler + "\""));
  ASSERT_TRUE(at_cap) << at_cap.error();
  // The parsed text no longer has its quotation marks, so it is two bytes shorter than the body.
  EXPECT_EQ(at_cap->get_ref<const std::string&>().size(), filler.size());

  // The extra byte is a blank after the value, which JSON allows, so only the length can cause the
  // refusal.
  const Result<Json> past_cap =
      answer_with(ScriptedReply::text(200, "application/json", "\"" + filler + "\" "));
  ASSERT_FALSE(past_cap);
  EXPECT_EQ(past_cap.error(), kInvalidServerReply);
}

TEST_F(PostApiJson, AddressesThatCannotBeReached) {
  const std::string port = std::to_string(testing::closed_port());
  const std::string addresses[] = {
      "http://127.0.0.1:" + port + "/api/app-home.php",  // nothing listens
      "not an address",
      "ftp://127.0.0.1:" + port + "/api/app-home.php",   // only http and https are spoken
      "file:///etc/hostname",
  };
  // Malformed addresses and unsupported schemes must come back as the same error as a refused
  // connection, without an exception.
  for (const auto& target : addresses) {
    SCOPED_TRACE(target);
    const Result<Json> result = post_api_json(settings, target, Json{{"id_token", "token"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kCannotReachService);
  }
}

TEST(HttpClient, ReportsHowFarTheReplyGot) {
  FakeService service;
  ASSERT_TRUE(service.start());
  // Status 203 is a success seldom seen, so finding it in the reply shows that it was read from
  // the head and not filled in as a usual 200.
  service.route("POST", "/whole", [](const testing::HttpRequest&) {
    return ScriptedReply::text(203, "text/plain", "cuerpo");
  });
  service.route("POST", "/stall", [](const testing::HttpRequest&) {
    return ScriptedReply::head_then_stall(203, "cuer", 100);
  });
  service.route("POST", "/silent", [](const testing::HttpRequest&) { return ScriptedReply::never_answer(); });

  // The limit belongs to the client, so each request builds a client of its own.
  auto post = [&](const std::string& path, std::chrono::milliseconds limit) {
    auto client = build_http_client(limit);
    EXPECT_TRUE(client);
    return client->post(service.base_url() + path, {}, "x");
  };

  const HttpReply whole = post("/whole", 10s);
  EXPECT_EQ(whole.stage, HttpReply::Stage::complete);
  EXPECT_EQ(whole.status, 203);
  EXPECT_EQ(whole.body, "cuerpo");

  const HttpReply stalled = post("/stall", 1s);
  EXPECT_EQ(stalled.stage, HttpReply::Stage::body_failed);
  // The status survives a failed body, which lets the caller tell this case from a silent server,
  // where it stays 0.
  EXPECT_EQ(stalled.status, 203);

  const HttpReply silent = post("/silent", 1s);
  EXPECT_EQ(silent.stage, HttpReply::Stage::no_reply_head);
  EXPECT_EQ(silent.status, 0);
}

// A body that is not wanted is not waited for: the exchange ends with the head, long before
// the hour-long limit.
TEST(HttpClient, EndsAtTheHeadWhenTheBodyIsNotWanted) {
  FakeService service;
  ASSERT_TRUE(service.start());
  // The request body carries the status to answer with, so two routes serve every row of the
  // table.
  service.route("POST", "/stall", [](const testing::HttpRequest& request) {
    return ScriptedReply::head_then_stall(std::stoi(request.body), "cuer", 100);
  });
  service.route("POST", "/whole", [](const testing::HttpRequest& request) {
    return ScriptedReply::text(std::stoi(request.body), "text/plain", "cuerpo");
  });

  // on_success wants the body of a 2xx only, on_refusal that of other statuses only. The stalled
  // rows show that an unwanted body is not waited for; "/whole" with 500 shows that it is left out
  // even when it could be read.
  const std::tuple<const char*, int, BodyWanted, HttpReply::Stage, std::string> cases[] = {
      {"/stall", 401, BodyWanted::on_success, HttpReply::Stage::head_only, ""},
      {"/stall", 200, BodyWanted::on_refusal, HttpReply::Stage::head_only, ""},
      {"/whole", 500, BodyWanted::on_success, HttpReply::Stage::head_only, ""},
      {"/whole", 200, BodyWanted::on_success, HttpReply::Stage::complete, "cuerpo"},
      {"/whole", 404, BodyWanted::on_refusal, HttpReply::Stage::complete, "cuerpo"},
  };
  for (const auto& [path, status, wanted, stage, body] : cases) {
    SCOPED_TRACE(std::string(path) + " " + std::to_string(status));
    // The client may wait an hour, so waiting for a stalled body would show as in_time being
    // false. The named captures give the callable its own copies of the row's values.
    const auto outcome = testing::answer_in_time(
        [&, path = path, status = status, wanted = wanted] {
          auto client = build_http_client(std::chrono::hours(1));
          EXPECT_TRUE(client);
          return client->post(service.base_url() + path, {}, std::to_string(status), wanted);
        },
        [&] { service.stop(); });
    EXPECT_TRUE(outcome.in_time);
    EXPECT_EQ(outcome.answer.stage, stage);
    EXPECT_EQ(outcome.answer.status, status);
    EXPECT_EQ(outcome.answer.body, body);
  }
}

}  // namespace
}  // namespace tambolin
