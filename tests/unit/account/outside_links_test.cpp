/*
 * Checks which address is handed to the browser for each outside link, and which text comes back
 * when that fails. The fixture puts a recording opener into the app, so no browser starts and the
 * addresses can be compared afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account/outside_links.h"

namespace tambolin {
namespace {

// Records every address it is asked to open; can be made to fail as a missing browser would.
class RecordingOpener final : public UrlOpener {
 public:
  bool open(const std::string& url) override {
    // The address is recorded before the outcome is given, so a failed start leaves a trace too.
    opened.push_back(url);
    return starts;
  }
  std::vector<std::string> opened;
  bool starts = true;
};

class OutsideLinks : public ::testing::Test {
 protected:
  OutsideLinks() {
    app.settings.site_base = "https://tambolin.example";
    app.settings.support_chat = "https://wa.me/51999888777";
    app.url_opener = opener;
  }
  // The app and the test share this object, so a test can change starts, or read opened, after the
  // app was set up.
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  AppHandle app;
};

TEST_F(OutsideLinks, LegalPagesUnderTheSite) {
  ASSERT_TRUE(open_access_link(app, "terms"));
  const auto privacy = open_access_link(app, "privacy");
  ASSERT_TRUE(privacy);
  EXPECT_TRUE(privacy->is_null());
  EXPECT_EQ(opener->opened, (std::vector<std::string>{
                                "https://tambolin.example/terminos",
                                "https://tambolin.example/content/politicas-de-privacidad-de-la-app-tambolin.html"}));
}

TEST_F(OutsideLinks, KindsAreComparedExactly) {
  for (const char* kind : {"Terms", "terms ", "", "PRIVACY", "privacidad"}) {
    // Neither case nor blanks are forgiven, and a refused kind must not reach the opener.
    EXPECT_EQ(open_access_link(app, kind).error(), "Enlace inválido.") << kind;
  }
  EXPECT_TRUE(opener->opened.empty());
}

TEST_F(OutsideLinks, SupportChatWithTheGreeting) {
  const auto answer = open_support(app);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  // Blanks in the greeting are sent as %20, not as the plus sign used in form bodies.
  EXPECT_EQ(opener->opened, std::vector<std::string>{
                                "https://wa.me/51999888777?text=Necesito%20soporte%20con%20Tambolin%20App%20Windows"});
}

TEST_F(OutsideLinks, OpenerThatCannotStart) {
  opener->starts = false;
  EXPECT_EQ(open_access_link(app, "terms").error(), "No pudimos abrir el navegador.");
  EXPECT_EQ(open_support(app).error(), "No pudimos abrir WhatsApp.");
  // Having no opener at all gives the same text as one that cannot start.
  app.url_opener = nullptr;
  EXPECT_EQ(open_support(app).error(), "No pudimos abrir WhatsApp.");
}

}  // namespace
}  // namespace tambolin
