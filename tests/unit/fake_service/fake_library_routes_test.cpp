#include <gtest/gtest.h>

#include <string>

#include "account/http_client.h"
#include "support/fake_library_routes.h"
#include "support/fake_service.h"

namespace tambolin::testing {
namespace {

class FakeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    // "ana-1" and "ana-2" both lead to account "ana", which is how a renewed token is imitated. A
    // token with neither prefix, such as "nadie", has no account and gets 401.
    routes.resolve_accounts_with([](const std::string& token) -> std::optional<std::string> {
      if (token.starts_with("ana-")) return "ana";
      if (token.starts_with("luis-")) return "luis";
      return std::nullopt;
    });
    routes.set_default_home(sample_home_record("x@example.com"));
  }

  HttpReply post(const char* path, Json body) {
    auto client = build_http_client(std::chrono::seconds(10));
    EXPECT_TRUE(client);
    return client->post(service.base_url() + path, {{"Content-Type", "application/json"}}, to_json_text(body));
  }

  // A body that is not JSON becomes a null value, so the caller's own comparison fails instead of
  // an access to an empty optional.
  Json home(const std::string& token) {
    const auto reply = post(FakeLibraryRoutes::kHomePath, {{"id_token", token}, {"platform", "windows"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return parse_json(reply.body).value_or(Json());
  }

  FakeService service;
  // Declared after the service because its constructor takes it; the server itself is started
  // later, in SetUp.
  FakeLibraryRoutes routes{service};
};

TEST_F(FakeLibrary, EachAccountKeepsItsOwnLibraryAcrossTokens) {
  const auto created = post(FakeLibraryRoutes::kCreatePath,
                            {{"name", "Nueva"}, {"item_ids", {"TB-1003"}}, {"client_playlist_id", "PL-W-1"}, {"id_token", "ana-1"}});
  EXPECT_EQ(created.status, 200) << created.body;
  // A renewed token of the same account sees the change; another account does not.
  EXPECT_EQ(home("ana-2")["playlists"][0]["id"], "PL-W-1");
  EXPECT_EQ(home("ana-2")["playlists"][0]["tracks"][0]["id"], "TB-1003");
  // The new playlist took index 0 for ana, while luis still has the sample's first one there.
  EXPECT_EQ(home("luis-1")["playlists"][0]["id"], "PL-1");
  // The same change sent again does no harm.
  EXPECT_EQ(post(FakeLibraryRoutes::kCreatePath, {{"name", "Nueva"}, {"item_ids", Json::array()},
                                                  {"client_playlist_id", "PL-W-1"}, {"id_token", "ana-1"}})
                .status,
            200);
  // A repeat that added a second copy would make this four. The repeated request carries no items
  // and is still accepted, with the same client_playlist_id.
  EXPECT_EQ(home("ana-1")["playlists"].size(), 3u);

  EXPECT_EQ(post(FakeLibraryRoutes::kUpdatePath,
                 {{"playlist_id", "PL-NONE"}, {"action", "add"}, {"item_ids", {"TB-1001"}}, {"id_token", "ana-1"}})
                .status,
            404);
  // These bodies hold nothing but the token, and the answer is still 401: the account is settled
  // before other fields are missed. The number 5 shows that a token of the wrong kind is refused
  // like an unknown one.
  for (const char* path : {FakeLibraryRoutes::kHomePath, FakeLibraryRoutes::kCreatePath, FakeLibraryRoutes::kBalancePath}) {
    EXPECT_EQ(post(path, {{"id_token", "nadie"}}).status, 401) << path;
    EXPECT_EQ(post(path, {{"id_token", 5}}).status, 401) << path;
  }
}

TEST_F(FakeLibrary, ScriptedRepliesComeFirstAndChangeNothing) {
  routes.script_next(FakeLibraryRoutes::kManagePath, ScriptedReply::json({{"ok", false}, {"message", "Ya existe."}}, 409));
  const Json rename{{"playlist_id", "PL-1"}, {"action", "rename"}, {"name", "Otra"}, {"id_token", "ana-1"}};
  const auto refused = post(FakeLibraryRoutes::kManagePath, rename);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(parse_json(refused.body).value()["message"], "Ya existe.");
  // The scripted 409 took the place of the rename, so the old name stands; the identical request
  // then reaches the route and changes it.
  EXPECT_EQ(home("ana-1")["playlists"][0]["name"], "Show del sábado");
  EXPECT_EQ(post(FakeLibraryRoutes::kManagePath, rename).status, 200);
  EXPECT_EQ(home("ana-1")["playlists"][0]["name"], "Otra");
}

}  // namespace
}  // namespace tambolin::testing
