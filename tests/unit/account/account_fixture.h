#pragma once
// An application handle over a fresh data folder with the real per-user protector, every
// service address pointing at one fake service that knows the identity routes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "account/saved_session.h"
#include "account/session.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "platform/user_key_protector.h"
#include "support/answer_in_time.h"
#include "support/fake_identity_routes.h"
#include "support/fake_service.h"
#include "support/temp_folder.h"

namespace tambolin::testing {

class AccountFixture : public ::testing::Test {
 public:
  AccountFixture() {
    EXPECT_TRUE(service.start());
    identity.install(service);
    point_services_at(service.base_url());
    app.settings.identity_api_key = kFakeIdentityApiKey;
    app.settings.site_base = "https://tambolin.test";
    app.settings.support_chat = "https://wa.me/51999888777";
    app.settings.app_identifier = "pe.tambolin.test";
    app.settings.api_timeout = std::chrono::seconds(10);
    app.folders = std::make_shared<FixedAppFolders>(data());
    app.protector = std::make_shared<UserKeyProtector>(app.folders);
  }

  void point_services_at(const std::string& base) {
    app.settings.identity_base = base;
    app.settings.secure_token_base = base;
    app.settings.api_base = base + "/api";
  }

  // Nothing listens at the addresses any more: no reply head ever arrives.
  void unplug_network() { point_services_at("http://127.0.0.1:" + std::to_string(closed_port())); }

  // Runs `call` while the fake service may hold a reply open. The exchange's own limit is an
  // hour, so an answer that waited for the held part of the reply would not come in time; the
  // service is then stopped to end the exchange, and the failure reported.
  template <class Call>
  auto answer_while_held(Call call) {
    app.settings.api_timeout = std::chrono::hours(1);
    auto outcome = answer_in_time(std::move(call), [this] { service.stop(); });
    EXPECT_TRUE(outcome.in_time) << "the answer waited for the held reply";
    return std::move(outcome.answer);
  }

  std::filesystem::path data() const { return temp.path() / "data"; }
  std::filesystem::path session_file() const { return data() / "session.dpapi"; }

  std::optional<SavedSession> saved() {
    auto loaded = load_saved_session(app);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }

  std::optional<SignedInSession> signed_in() {
    auto copy = current_session(session);
    if (!copy) return std::nullopt;
    return *copy;
  }

  void publish(SignedInSession who) {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    held->signed_in() = std::move(who);
  }

  // A holder of the lock ends abnormally: the session stays poisoned for good.
  void poison_session() {
    try {
      auto held = lock_session(session);
      ASSERT_TRUE(held);
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  static Key key_of(std::uint8_t fill) {
    Key key{};
    key.fill(fill);
    return key;
  }

  TempFolder temp;
  FakeService service;
  FakeIdentityRoutes identity;
  AppHandle app;
  Session session;
};

}  // namespace tambolin::testing
