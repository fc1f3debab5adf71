/*
 * Pins the values build_app_context puts together (identity, window, assets and content policy)
 * and the strict form parse_semantic_version accepts.
 */
#include <gtest/gtest.h>

#include "app/app_context.h"
#include "tambolin/build_settings.h"

namespace tambolin {
namespace {

TEST(AppContext, CarriesTheProgramsIdentityWindowAndAssets) {
  const AppContext context = build_app_context(embedded_assets());
  EXPECT_EQ(context.product_name, "Tambolin App Windows");
  EXPECT_EQ(context.version, "0.17.0");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(context.version_number, (SemanticVersion{0, 17, 0}));
  EXPECT_EQ(context.identifier, build::kAppIdentifier);
  EXPECT_FALSE(context.identifier.empty());
  // Compares addresses: the context must point to the very assets it was given, not to a copy.
  EXPECT_EQ(context.assets, &embedded_assets());

  const WindowSettings& window = context.window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Tambolin");
  EXPECT_EQ(window.width, 1440);
  EXPECT_EQ(window.height, 900);
  EXPECT_EQ(window.min_width, 1024);
  EXPECT_EQ(window.min_height, 680);
  EXPECT_EQ(window.background, "#0F1117");
  EXPECT_TRUE(window.resizable);
  EXPECT_FALSE(window.drop_files);
  EXPECT_FALSE(window.zoom_hotkeys);
}

TEST(AppContext, ThePolicyAdmitsOnlyTheAppOriginAndTheAudioSources) {
  const AppContext context = build_app_context(embedded_assets());
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; img-src 'self' https: data:; style-src 'self'; font-src 'self'; "
            "script-src 'self'; connect-src 'self'; "
            "media-src 'self' https: http://127.0.0.1:* tambolin-audio:");
}

TEST(SemanticVersion, ParsesOnlyThreePlainNumbers) {
  EXPECT_EQ(parse_semantic_version("0.17.0"), (SemanticVersion{0, 17, 0}));
  EXPECT_EQ(parse_semantic_version("10.2.33"), (SemanticVersion{10, 2, 33}));
  // Covers missing and extra parts, a prefix, a leading zero, a trailing blank, a sign and a
  // suffix; 99999999999 is all digits but exceeds 32 bits.
  for (const char* bad : {"", "0.17", "0.17.0.0", "v0.17.0", "0.017.0", "0.17.x", "0..0",
                          "0.17.0 ", "-1.0.0", "99999999999.0.0", "0.17.0-beta"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace tambolin
