#include <gtest/gtest.h>

#include <string>

#include "account/http_client.h"
#include "support/fake_identity_routes.h"
#include "support/fake_service.h"

namespace tambolin::testing {
namespace {

class FakeIdentity : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test posts to a server that did
  // not start.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    identity.install(service);
    identity.add_account("ana@example.com", "secreto");
  }

  HttpReply post(const std::string& path_and_query, const std::string& type, const std::string& body) {
    auto client = build_http_client(std::chrono::seconds(10));
    EXPECT_TRUE(client);
    return client->post(service.base_url() + path_and_query, {{"Content-Type", type}}, body);
  }

  // Starts with "?", so a further parameter has to be joined with "&".
  std::string key_query() const { return std::string("?key=") + kFakeIdentityApiKey; }

  FakeService service;
  FakeIdentityRoutes identity;
};

TEST_F(FakeIdentity, RefusesRequestsWithoutTheKey) {
  const std::string body = R"({"email":"ana@example.com","password":"secreto","returnSecureToken":true})";
  // No key, a wrong key, and the right key given twice: a repeated parameter is refused even when
  // both values are right.
  for (const std::string& query : {std::string(), std::string("?key=otra"), key_query() + "&key=" + kFakeIdentityApiKey}) {
    const auto reply = post(std::string(FakeIdentityRoutes::kSignInPath) + query, "application/json", body);
    EXPECT_EQ(reply.status, 400) << query;
  }
  // The same body passes with one right key, so the refusals above come from the key alone.
  EXPECT_EQ(post(std::string(FakeIdentityRoutes::kSignInPath) + key_query(), "application/json", body).status, 200);
}

TEST_F(FakeIdentity, ScriptedRepliesAreUsedOnceInOrder) {
  identity.script_next(FakeIdentityRoutes::kResetPath, ScriptedReply::empty(503));
  identity.script_next(FakeIdentityRoutes::kResetPath, ScriptedReply::empty(429));
  const std::string path = std::string(FakeIdentityRoutes::kResetPath) + key_query();
  const std::string body = R"({"email":"ana@example.com","requestType":"PASSWORD_RESET"})";
  EXPECT_EQ(post(path, "application/json", body).status, 503);
  EXPECT_EQ(post(path, "application/json", body).status, 429);
  EXPECT_EQ(post(path, "application/json", body).status, 200);
  // Three posts but one recorded address: the scripted 503 and 429 answer without recording a
  // reset.
  EXPECT_EQ(identity.reset_emails().size(), 1u);
}

TEST_F(FakeIdentity, RenewalIssuesNewTokensForAKnownRefreshToken) {
  const auto signed_in = post(std::string(FakeIdentityRoutes::kSignInPath) + key_query(), "application/json",
                              R"({"email":"ana@example.com","password":"secreto","returnSecureToken":true})");
  ASSERT_EQ(signed_in.status, 200);
  // Copied before the renewal, because the account's latest token changes with it and the old
  // value is needed for the comparison below.
  const std::string first = *identity.latest_refresh_token("ana@example.com");
  const std::string path = std::string(FakeIdentityRoutes::kTokenPath) + key_query();
  const auto renewed = post(path, "application/x-www-form-urlencoded",
                            "grant_type=refresh_token&refresh_token=" + first);
  ASSERT_EQ(renewed.status, 200);
  const auto json = parse_json(renewed.body);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["refresh_token"], *identity.latest_refresh_token("ana@example.com"));
  EXPECT_NE((*json)["refresh_token"], first);
  EXPECT_EQ(post(path, "application/x-www-form-urlencoded", "grant_type=refresh_token&refresh_token=x").status,
            400);
}

}  // namespace
}  // namespace tambolin::testing
