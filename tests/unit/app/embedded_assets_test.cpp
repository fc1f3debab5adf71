/*
 * Compares the assets built into the program with the files they were made from, and checks which
 * paths are served at all. Each expected file is read from the source tree, or from the build
 * folder for the two icon files that the build cuts, and must equal the served body byte for byte.
 * Further tests cover near-miss paths, damaged compressed data, and whether what the page and its
 * modules refer to is in the table. The source tree must therefore be present where the test runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app/embedded_assets.h"
#include "app/static_asset_table.h"
#include "platform/private_files.h"
#include "tambolin/embedded_asset_sources.h"

namespace tambolin {
namespace {

// Four steps up from this file: app, unit, tests, then the root. Moving the file to another depth
// breaks every path built from it.
const std::filesystem::path kSourceRoot =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();

// A file that cannot be read marks the test as failed but still returns an empty string, so a
// caller that must not go on has to check for that.
std::string read_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  EXPECT_TRUE(bytes) << path;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// What the table holds under a path: the page's own files as written, the Tabler Icons style
// sheet and font as the build cut them (under the same relative path in the build folder).
std::filesystem::path expected_file(std::string_view path) {
  // The leading slash is dropped because appending an absolute path would replace the root instead
  // of extending it: "/main.js" becomes web/main.js under the root.
  const std::filesystem::path written = kSourceRoot / "web" / path.substr(1);
  if (path != "/assets/tabler-icons.min.css" && path != "/assets/fonts/tabler-icons.woff2") return written;
  for (const auto& source : build::kEmbeddedAssetSources) {
    if (source.path != path) continue;
    EXPECT_TRUE(source.file.ends_with(path)) << source.file;
    // The build's cut file must not be the one in the web folder, or the comparison would pass
    // without the cutting step having been used.
    EXPECT_NE(std::filesystem::path(source.file), written);
    return source.file;
  }
  // A non-fatal failure, since GoogleTest's fatal ones cannot be used in a function that returns a
  // value. The empty path then makes read_file fail as well.
  ADD_FAILURE() << "no stored file for " << path;
  return {};
}

struct AssetCase {
  const char* path;
  const char* content_type;
};

// GoogleTest finds this by argument type and prints the path for a failed case, where it would
// otherwise print the struct's raw bytes.
void PrintTo(const AssetCase& c, std::ostream* os) { *os << c.path; }

class EveryWebAsset : public ::testing::TestWithParam<AssetCase> {};

TEST_P(EveryWebAsset, IsServedDecompressedAsWrittenWithItsType) {
  const auto& c = GetParam();
  const std::string written = read_file(expected_file(c.path));
  ASSERT_FALSE(written.empty());

  auto served = serve_asset(embedded_assets(), c.path);
  ASSERT_TRUE(served) << c.path;
  EXPECT_EQ(served->content_type, c.content_type);
  EXPECT_EQ(served->body.size(), written.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files. The size check
  // before it gives a readable first hint.
  EXPECT_TRUE(served->body == written) << c.path;

  const EmbeddedAsset* entry = embedded_assets().find(c.path);
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(entry->compressed, written);  // stored compressed, also when it does not shrink

  // A query after the path is ignored in the lookup. The icon style sheet needs this, because it
  // asks for its font with this same query.
  auto with_query = serve_asset(embedded_assets(), std::string(c.path) + "?v3.36.1");
  ASSERT_TRUE(with_query);
  EXPECT_TRUE(with_query->body == written);
}

// The content type is fixed per path, so a new page file needs its own row here. The module test
// further down notices a missing script in the table but does not check its type.
INSTANTIATE_TEST_SUITE_P(
    Page, EveryWebAsset,
    ::testing::Values(AssetCase{"/index.html", "text/html; charset=utf-8"},
                      AssetCase{"/main.js", "text/javascript"},
                      AssetCase{"/audio.js", "text/javascript"},
                      AssetCase{"/icons.js", "text/javascript"},
                      AssetCase{"/bridge.js", "text/javascript"},
                      AssetCase{"/text.js", "text/javascript"},
                      AssetCase{"/page_state.js", "text/javascript"},
                      AssetCase{"/in_place.js", "text/javascript"},
                      AssetCase{"/playback_indicators.js", "text/javascript"},
                      AssetCase{"/workspace.js", "text/javascript"},
                      AssetCase{"/track_picker.js", "text/javascript"},
                      AssetCase{"/virtual_list.js", "text/javascript"},
                      AssetCase{"/styles.css", "text/css"},
                      AssetCase{"/assets/tabler-icons.min.css", "text/css"},
                      AssetCase{"/assets/fonts/tabler-icons.woff2", "font/woff2"},
                      AssetCase{"/assets/plus-jakarta-sans.ttf", "font/ttf"},
                      AssetCase{"/assets/logo-tambolin.webp", "image/webp"}));

TEST(EmbeddedAssets, OnlyExactPathsAreFound) {
  // Paths are matched as they stand: no default page for "/", no change of case, no resolving of
  // "..", and no cutting at "#" as is done at "?".
  for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/",
                           "//index.html", "/assets/../index.html", "/assets/tabler-icons.woff2",
                           "/assets/fonts/tabler-icons.ttf", "/icon-32.png", "/main.js#x"}) {
    EXPECT_FALSE(serve_asset(embedded_assets(), path)) << path;
  }
}

TEST(EmbeddedAssets, CarryTheWindowIconsAsPngImages) {
  for (const char* size : {"16", "32", "48", "64"}) {
    const std::string name = std::string("icon-") + size + ".png";
    // These come from config/icons and not from the web folder, and are served only under /icons/.
    // The bare "/icon-32.png" is among the refused paths above.
    auto served = serve_asset(embedded_assets(), "/icons/" + name);
    ASSERT_TRUE(served) << name;
    EXPECT_EQ(served->content_type, "image/png");
    EXPECT_TRUE(served->body == read_file(kSourceRoot / "config" / "icons" / name));
  }
}

TEST(EmbeddedAssets, AnEntryThatIsNotValidBrotliIsNotServed) {
  // One entry was never a compressed stream and the other ends too early. The second is given its
  // length because its literal holds a zero byte, at which a plain string would stop.
  const EmbeddedAsset entries[] = {
      {"/broken.js", "not brotli at all"},
      {"/cut.css", std::string_view("\x1b\x03\x00\xf8", 4)},  // a stream cut short
  };
  StaticAssetTable table(entries);
  EXPECT_FALSE(serve_asset(table, "/broken.js"));
  EXPECT_FALSE(serve_asset(table, "/cut.css"));
}

TEST(EmbeddedAssets, ThePageRefersOnlyToFilesOfTheTable) {
  const std::string page = serve_asset(embedded_assets(), "/index.html")->body;
  for (const char* reference : {"./assets/tabler-icons.min.css", "./styles.css", "./main.js"}) {
    EXPECT_NE(page.find(reference), std::string::npos) << reference;
  }
  // Together with the next two checks this keeps styles and scripts out of the page itself, so
  // that they come from files of the table.
  EXPECT_EQ(page.find("<style"), std::string::npos);
  EXPECT_EQ(page.find("style="), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);  // module from a file, nothing inline
  const std::string icons_css =
      serve_asset(embedded_assets(), "/assets/tabler-icons.min.css")->body;
  // The font's address is relative to the style sheet, so it leads to
  // /assets/fonts/tabler-icons.woff2, which is the path in the table.
  EXPECT_NE(icons_css.find("url(\"./fonts/tabler-icons.woff2?v3.36.1\")"), std::string::npos);
  const std::string styles = serve_asset(embedded_assets(), "/styles.css")->body;
  EXPECT_NE(styles.find("url('./assets/plus-jakarta-sans.ttf')"), std::string::npos);
}

// Every module of the web folder is in the table, and every module a served module imports is
// served: a module left out of the table would stop the page at start.
TEST(EmbeddedAssets, HoldEveryModuleOfThePageAndWhatItImports) {
  // Looks only at the top level of the web folder. Scripts placed in a subfolder would not be
  // covered.
  for (const auto& file : std::filesystem::directory_iterator(kSourceRoot / "web")) {
    if (file.path().extension() != ".js") continue;
    const std::string path = "/" + file.path().filename().string();
    ASSERT_TRUE(serve_asset(embedded_assets(), path)) << path << " is not in the table";
    // Kept in a named string because the regex iterators below point into it and need it to
    // outlive the loop.
    const std::string module = serve_asset(embedded_assets(), path)->body;
    // Matches imports written as from './name.js' with single quotes, and group 1 is the file name
    // without "./". Other ways of importing are not seen by this check.
    const std::regex import_from(R"(\bfrom\s+'\./([A-Za-z0-9_.-]+)')");
    for (auto it = std::sregex_iterator(module.begin(), module.end(), import_from);
         it != std::sregex_iterator(); ++it) {
      EXPECT_TRUE(serve_asset(embedded_assets(), "/" + (*it)[1].str()))
          << path << " imports " << (*it)[1].str() << ", which is not in the table";
    }
  }
}

}  // namespace
}  // namespace tambolin
