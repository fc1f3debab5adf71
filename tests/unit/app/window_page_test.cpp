#include <gtest/gtest.h>

#include <array>

#include "app/app_context.h"

namespace tambolin {
namespace {

// What the release and test programs build (no page source named) and what the program of a
// development build builds.
const WindowPage& release_page() {
  static const AppContext context = build_app_context(embedded_assets());
  return context.window.page;
}
const WindowPage& development_page() {
  static const AppContext context = build_app_context(embedded_assets(), PageSource::development_address);
  return context.window.page;
}

TEST(WindowPage, EachKindOfBuildLoadsItsOwnPage) {
  EXPECT_EQ(release_page().address, "tambolin://localhost/index.html");
  EXPECT_EQ(release_page().origin, "tambolin://localhost");
  EXPECT_EQ(development_page().address, "http://127.0.0.1:4173/");
  EXPECT_EQ(development_page().origin, "http://127.0.0.1:4173");
  // Each loads a page on its own origin, so the page it loads may use the bridge.
  EXPECT_TRUE(release_page().holds(release_page().address.c_str()));
  EXPECT_TRUE(development_page().holds(development_page().address.c_str()));
}

TEST(WindowPage, EachKindOfBuildAcceptsExactlyItsOwnOrigin) {
  struct Case {
    const char* uri;
    bool release;
    bool development;
  };
  constexpr std::array cases{
      Case{"tambolin://localhost/index.html", true, false},
      Case{"tambolin://localhost/", true, false},
      Case{"tambolin://localhost/assets/fonts/tabler-icons.woff2?v=3", true, false},
      Case{"http://127.0.0.1:4173/", false, true},
      Case{"http://127.0.0.1:4173/index.html?x=1#top", false, true},
      // The origin alone, without the "/" that begins a path.
      Case{"tambolin://localhost", false, false},
      Case{"http://127.0.0.1:4173", false, false},
      // Another host, port, scheme or spelling of the same machine.
      Case{"tambolin://localhostx/index.html", false, false},
      Case{"tambolin://localhost.example.org/index.html", false, false},
      Case{"tambolin://localhost@example.org/index.html", false, false},
      Case{"http://tambolin.localhost/index.html", false, false},
      Case{"http://127.0.0.1:41730/", false, false},
      Case{"http://127.0.0.1:417/", false, false},
      Case{"http://127.0.0.1:4174/", false, false},
      Case{"http://127.0.0.1/", false, false},
      Case{"https://127.0.0.1:4173/", false, false},
      Case{"http://localhost:4173/", false, false},
      Case{"http://[::1]:4173/", false, false},
      Case{"http://127.0.0.1:4173@example.org/", false, false},
      Case{"http://127.0.0.1:4173.example.org/", false, false},
      Case{"about:blank", false, false},
      Case{"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(release_page().holds(c.uri), c.release) << c.uri;
    EXPECT_EQ(development_page().holds(c.uri), c.development) << c.uri;
  }
  // A view that shows nothing yet has no address.
  EXPECT_FALSE(release_page().holds(nullptr));
  EXPECT_FALSE(development_page().holds(nullptr));
}

}  // namespace
}  // namespace tambolin
