/*
 * Checks load_device_id against real folders: an identifier is made and stored when none is
 * usable, and otherwise the stored one is handed back. Each test builds an AppHandle whose folders
 * object answers with a fixed path below its own temp_ folder, so no state passes between tests. A
 * test arranges the disk with the private file and folder helpers, calls the loader, then compares
 * the returned value with the file, because the two must agree. Failures, planted links, open
 * permissions and racing first calls are covered as well.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/device_id.h"
#include "platform/private_files.h"
#include "platform/private_folders.h"
#include "support/temp_folder.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

// An empty optional plays an app folder that cannot be determined, which the loader reports
// differently from a folder it cannot create.
AppHandle app_in(std::optional<fs::path> folder) {
  AppHandle app;
  app.folders = std::make_shared<FixedAppFolders>(std::move(folder));
  return app;
}

// A failed read becomes a marker text, so the comparison in the test fails and prints it; the
// marker can never equal an identifier.
std::string file_text(const fs::path& file) {
  const auto content = read_whole_file(file);
  return content ? to_string(*content) : std::string("<unreadable>");
}

// Holds for freshly made identifiers only: lower case, version digit 4, and 8, 9, a or b opening
// the fourth group. The stored version 1 sample does not match, because its third group is 11ec.
bool is_new_v4_id(const std::string& id) {
  static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(id, form);
}

class DeviceIdTest : public ::testing::Test {
 protected:
  // Lies two levels below temp_, so the first call has to create the parent folder too.
  fs::path folder() const { return temp_.path() / "roaming" / "app"; }
  fs::path file() const { return folder() / kDeviceIdFileName; }
  AppHandle app() const { return app_in(folder()); }

  testing::TempFolder temp_;
};

TEST_F(DeviceIdTest, FirstCallWritesANewIdAndLaterCallsReadIt) {
  const auto first = load_device_id(app());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(is_new_v4_id(*first)) << *first;
  EXPECT_EQ(file_text(file()), *first);  // exactly 36 characters, no line end
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so the
  // comparison demands exactly owner-only access.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(folder() / kDeviceIdPartFileName));

  const auto second = load_device_id(app());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
}

TEST_F(DeviceIdTest, StoredContentTable) {
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> kept;  // the identifier returned as is; nullopt: a new one
  };
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // A kept identifier loses only its outer white space, Unicode blanks included; its case, braces
  // or urn prefix stay. The whole content must be valid UTF-8: the bytes C0 A0 would decode to a
  // space, but as an overlong form they are invalid and lead to a new identifier. A byte order
  // mark is not white space, so it does too.
  const std::vector<Case> cases = {
      {"hyphenated", id, id},
      {"line end after", id + "\n", id},
      {"windows line end and spaces", "  " + id + " \r\n", id},
      {"unicode white space", "\u3000\u00a0" + id + "\u2029", id},
      {"upper case", "0F8FAD5B-D9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {"mixed case", "0f8FAD5b-d9cb-469F-a165-70867728950e", "0f8FAD5b-d9cb-469F-a165-70867728950e"},
      {"braces", "{" + id + "}\n", "{" + id + "}"},
      {"urn", "urn:uuid:" + id, "urn:uuid:" + id},
      {"urn upper-case prefix", "URN:UUID:" + id, "URN:UUID:" + id},
      {"nil uuid", "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {"32 digits", "0f8fad5bd9cb469fa16570867728950e", "0f8fad5bd9cb469fa16570867728950e"},
      {"version 1", "c232ab00-9414-11ec-b3c8-9f6bdeced846", "c232ab00-9414-11ec-b3c8-9f6bdeced846"},
      {"empty", "", std::nullopt},
      {"only white space", " \n\t", std::nullopt},
      {"other text", "esta pc", std::nullopt},
      {"not hexadecimal", "0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
      {"hyphen misplaced", "0f8fad5bd-9cb-469f-a165-70867728950e", std::nullopt},
      {"31 digits", "0f8fad5bd9cb469fa16570867728950", std::nullopt},
      {"one brace", "{" + id, std::nullopt},
      {"braces around digits", "{0f8fad5bd9cb469fa16570867728950e}", std::nullopt},
      {"urn of digits", "urn:uuid:0f8fad5bd9cb469fa16570867728950e", std::nullopt},
      {"two ids", id + " " + id, std::nullopt},
      {"byte order mark", "\xef\xbb\xbf" + id, std::nullopt},
      {"invalid utf-8 after", id + "\n\xff", std::nullopt},
      {"overlong space before", "\xc0\xa0" + id, std::nullopt},
  };
  for (const auto& c : cases) {
    // Without this, a case could read the identifier that the case before it left behind.
    fs::remove_all(folder());
    ASSERT_TRUE(prepare_private_folder(folder(), ""));
    ASSERT_TRUE(write_private_file(file(), as_bytes(c.stored), false));
    const auto loaded = load_device_id(app());
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
    if (c.kept) {
      EXPECT_EQ(*loaded, *c.kept) << c.name;
      // Trimming applies to the returned value alone: for "line end after" the result has 36
      // characters while the file keeps its 37.
      EXPECT_EQ(file_text(file()), c.stored) << c.name << ": the file must stay untouched";
    } else {
      EXPECT_TRUE(is_new_v4_id(*loaded)) << c.name << ": " << *loaded;
      EXPECT_EQ(file_text(file()), *loaded) << c.name;
    }
  }
}

TEST_F(DeviceIdTest, FailuresTable) {
  // device-id is a folder: it cannot be read, nor replaced.
  ASSERT_TRUE(prepare_private_folder(file(), ""));
  auto loaded = load_device_id(app());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "No pudimos guardar la identidad de esta PC.");
  // The folder in the way must survive the failed replacement, and no part file may remain.
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_FALSE(fs::exists(folder() / kDeviceIdPartFileName));

  loaded = load_device_id(app_in(std::nullopt));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "No pudimos abrir la carpeta de la app.");

  // A regular file stands where a parent folder should be.
  ASSERT_TRUE(write_private_file(temp_.path() / "blocker", as_bytes("x"), false));
  loaded = load_device_id(app_in(temp_.path() / "blocker" / "app"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "No pudimos crear la carpeta de la app.");
}

TEST_F(DeviceIdTest, NeitherAPlantedLinkNorAnOpenFolderIsUsed) {
  ASSERT_TRUE(prepare_private_folder(folder(), ""));
  const fs::path victim = temp_.path() / "owned-by-root";
  ASSERT_TRUE(write_private_file(victim, as_bytes("ajeno"), false));
  // The link sits at the name of the part file. Writing through it would put the identifier into
  // the victim file, so the victim's text must still be "ajeno" while the real file gets the
  // identifier.
  fs::create_symlink(victim, folder() / kDeviceIdPartFileName);
  const auto id = load_device_id(app());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(file_text(victim), "ajeno");
  EXPECT_EQ(file_text(file()), *id);

  // The folder now holds a valid identifier from the call above, yet with write access for
  // everyone it must be refused and not read.
  ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
  EXPECT_EQ(load_device_id(app()).error(), unsafe_folder_text(folder()));
}

TEST_F(DeviceIdTest, ConcurrentFirstCallsAgreeOnOneId) {
  // A race may not show in one round, so it is run five times, each from a missing folder.
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(folder());
    constexpr int kThreads = 12;
    // Every slot starts as a failure, so a thread that stored nothing is noticed. Each thread
    // writes only its own element, which needs no lock.
    std::vector<Result<std::string>> ids(kThreads, fail("not run"));
    {
      // The inner scope ends the jthreads, and their destructors join, so all results are complete
      // before they are read.
      std::vector<std::jthread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] { ids[static_cast<std::size_t>(i)] = load_device_id(app()); });
      }
    }
    std::set<std::string> distinct;
    for (const auto& id : ids) {
      ASSERT_TRUE(id) << id.error();
      distinct.insert(*id);
    }
    // A thread that loses the race must return the winner's identifier, not the one it made
    // itself.
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_EQ(file_text(file()), *distinct.begin());
  }
}

}  // namespace
}  // namespace tambolin
