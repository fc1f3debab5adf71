#pragma once
// An account signed in online against one fake service that plays both the identity services
// and the library API: its saved session renews, and its library on the service takes what the
// program pushes. The store already holds the same library as its snapshot.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "account/http_client.h"
#include "account/saved_session.h"
#include "platform/user_key_protector.h"
#include "support/fake_identity_routes.h"
#include "support/fake_library_routes.h"
#include "support/fake_service.h"
#include "workspace/playlist_edits.h"
#include "workspace_fixture.h"

namespace tambolin::testing {

// The fixture's library, with every library track addable to a playlist.
inline Json sync_library() {
  Json home = sample_snapshot();
  for (Json& t : home["library_tracks"]) t["can_add_to_playlist"] = true;
  return home;
}

class SyncFixture : public WorkspaceFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    identity.install(service);
    routes = std::make_unique<FakeLibraryRoutes>(service);
    routes->resolve_accounts_with(
        [id = identity](const std::string& token) { return id.account_of_id_token(token); });
    app.settings.api_base = routes->api_base();
    app.settings.identity_base = service.base_url();
    app.settings.secure_token_base = service.base_url();
    app.settings.identity_api_key = kFakeIdentityApiKey;
    app.settings.api_timeout = std::chrono::seconds(10);
    app.protector = std::make_shared<UserKeyProtector>(app.folders);

    identity.add_account(account.email, "clave-segura-1");
    sign_in_at_identity_service();
    routes->set_home(account.email, sync_library());
    auto store = open_store();
    ASSERT_TRUE(save_snapshot(store, sync_library()));
  }

  // Signs in at the fake identity service, saves the session and publishes it.
  void sign_in_at_identity_service() {
    auto client = build_http_client(std::chrono::seconds(10));
    ASSERT_TRUE(client);
    const Json form{{"email", account.email}, {"password", "clave-segura-1"}, {"returnSecureToken", true}};
    const HttpReply reply = client->post(
        service.base_url() + FakeIdentityRoutes::kSignInPath + "?key=" + kFakeIdentityApiKey,
        {{"Content-Type", "application/json"}}, to_json_text(form));
    const auto tokens = parse_json(reply.body);
    ASSERT_TRUE(tokens && tokens->contains("idToken")) << reply.body;
    ASSERT_TRUE(save_session(app, SavedSession{account.email, (*tokens)["refreshToken"], account.key}));
    account.id_token = (*tokens)["idToken"].get<std::string>();
    sign_in(account);
  }

  Operation queued(const std::string& id, const std::string& kind, const std::string& playlist_id, Json payload) {
    auto store = open_store();
    Operation operation = op(id, kind, playlist_id, std::move(payload));
    EXPECT_TRUE(queue_operation_row(store, operation));
    return operation;
  }

  // Three queued changes: a new playlist, a track removed from PL-1 and PL-2 renamed.
  void queue_three_edits() {
    for (const auto& edit : {create_playlist(app, session, "Nueva", {"T3"}),
                             update_playlist(app, session, "PL-1", "remove", {"T1"}),
                             manage_playlist(app, session, "PL-2", "rename", "Ensayo general")}) {
      ASSERT_TRUE(edit) << edit.error();
    }
    ASSERT_EQ(outbox().size(), 3u);
  }

  std::vector<OutboxEntry> outbox() {
    auto store = open_store();
    return read_outbox(store).value();
  }

  Json service_home() { return routes->home_of(account.email).value(); }

  // The paths of the library API requests, in order (the token renewals left out).
  std::vector<std::string> api_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : service.requests()) {
      if (request.path.starts_with("/api/")) paths.push_back(request.path);
    }
    return paths;
  }

  FakeService service;
  FakeIdentityRoutes identity;
  std::unique_ptr<FakeLibraryRoutes> routes;
};

}  // namespace tambolin::testing
