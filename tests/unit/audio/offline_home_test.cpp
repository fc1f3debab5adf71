/*
 * Checks the sealed copy of the home view, `home.enc`, which is written through `home.part` and
 * opened again with the account's email and key. Saving does more than write: when the copy
 * already there does not open with the session's key, the downloads beside it are cleared first,
 * unless a running download holds its lock. The tests therefore fill the folder, save, and look at
 * both the copy and the names left around it. Opening only reads, and each kind of failure has its
 * own text for the user.
 */
#include "library/offline_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/account_folders.h"
#include "library/offline_folder_changes.h"
#include "audio_fixture.h"
#include "core/aes_gcm.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

class OfflineHome : public ::testing::Test, protected testing::AccountFilesFixture {
 protected:
  OfflineHome() {
    session.email = "ana@example.com";
    session.key = key_of(4);
  }

  fs::path folder() { return *offline_folder(app, session.email); }

  // Lists files and folders alike, one level deep, so an exact comparison also catches stray
  // temporary or lock files.
  std::set<std::string> names_in_folder() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // A downloaded playlist and the salt beside the copy.
  void fill_folder() {
    write_file(folder() / "salt", "0123456789abcdef");
    write_file(folder() / "index.json", R"({"playlists":{}})");
    write_file(folder() / "abc.enc", "audio");
    write_file(folder() / "abc.json", "{}");
    // Neither a save nor the clearing may remove this folder, so it is expected in both listings.
    fs::create_directories(folder() / "keep-folder");
  }

  // `alpha` comes last on purpose: a parser that sorted members would put it first, and the check
  // on the first key would fail. Its null must survive as well.
  Json sample_home(int variant = 0) {
    return Json{{"display_name", "Ana Pérez"},
                {"playlists", Json::array({Json{{"id", "PL-1"}, {"tracks", Json::array()}}})},
                {"variant", variant},
                {"zeta_before_alpha", true},
                {"alpha", nullptr}};
  }

  SignedInSession session;
};

TEST_F(OfflineHome, SaveThenOpenGivesBackAnEqualRecordAndTouchesNothingElse) {
  fill_folder();
  const Json home = sample_home();
  ASSERT_TRUE(save_offline_home(app, session, home));

  EXPECT_EQ(names_in_folder(), (std::set<std::string>{"salt", "index.json", "abc.enc", "abc.json",
                                                      "keep-folder", "home.enc"}));
  // The file holds the sealed JSON and nothing more, so its size is the text's plus a fixed
  // overhead.
  EXPECT_EQ(fs::file_size(folder() / "home.enc"), to_json_text(home).size() + kSealedOverhead);
  EXPECT_TRUE(is_private_to_user(folder() / "home.enc"));

  const auto opened = open_offline_home(app, "Ana@Example.com", session.key);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, home);
  EXPECT_EQ(opened->begin().key(), "display_name") << "member order survives";

  // A later save under the same key replaces only the copy.
  ASSERT_TRUE(save_offline_home(app, session, sample_home(1)));
  EXPECT_EQ(names_in_folder().size(), 6u);
  EXPECT_EQ(open_offline_home(app, session.email, session.key)->at("variant"), 1);
}

TEST_F(OfflineHome, ACopyThatDoesNotOpenWithTheKeyClearsTheFolderButTheSalt) {
  const auto other_key_copy = seal(key_of(9), as_bytes(to_json_text(sample_home())));
  ASSERT_TRUE(other_key_copy);
  struct Case {
    const char* name;
    std::string existing;
  };
  const Case cases[] = {
      {"sealed under another key", to_string(*other_key_copy)},
      {"10 bytes", std::string(10, 'x')},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    // The round before cleared the downloads, so each case needs them put back.
    fill_folder();
    write_file(folder() / "home.enc", c.existing);
    // A stale temporary file must neither stop the save nor outlive it; the expected names leave
    // it out.
    write_file(folder() / "home.part", "left over");
    ASSERT_TRUE(save_offline_home(app, session, sample_home())) << c.name;
    // The lock file the clearing held stays, for the other copies of the program.
    EXPECT_EQ(names_in_folder(), (std::set<std::string>{"salt", "keep-folder", "home.enc", "index.lock"}))
        << c.name;
    EXPECT_EQ(read_file(folder() / "salt"), "0123456789abcdef") << c.name;
    EXPECT_TRUE(open_offline_home(app, session.email, session.key)) << c.name;
  }
}

// After a password change the copy under the old key must be cleared away, or the offline
// sign-in with the new password fails for good. Something at `download.lock` that no download
// could hold never stands for a running download; a lock a download holds always does.
TEST_F(OfflineHome, ADownloadLockNoDownloadCouldHoldNeverKeepsTheClearingOut) {
  const fs::path lock = folder() / "download.lock";
  // Lies outside the offline folder, so whatever follows the planted link or second name would
  // change a file that is not the library's. Its text and its 0644 mode are checked after every
  // round.
  const fs::path victim = temp.path() / "victim.txt";
  write_file(victim, "ajeno");
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  std::vector<Case> cases = {
      {"a link", [&] { fs::create_symlink(victim, lock); }},
      {"a second name of another file", [&] { fs::create_hard_link(victim, lock); }},
      {"an empty folder", [&] { fs::create_directory(lock); }},
      {"a file without rights", [&] {
         write_file(lock, "");
         ASSERT_EQ(::chmod(lock.c_str(), 0), 0);
       }},
  };
  // Only root can give a file to another user, so the case is added just then.
  if (::geteuid() == 0) {
    cases.push_back({"another user's file", [&] {
                       write_file(lock, "");
                       ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
                     }});
  }
  const auto old_key_copy = seal(key_of(9), as_bytes(to_json_text(sample_home())));
  ASSERT_TRUE(old_key_copy);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before took the lock and left its file behind; planting a link or a folder would
    // fail on a name already in use.
    fs::remove(lock);
    fill_folder();
    write_file(folder() / "home.enc", to_string(*old_key_copy));
    c.plant();
    ASSERT_TRUE(save_offline_home(app, session, sample_home()));
    // The audio file being gone proves that the clearing ran, not just that the save succeeded.
    EXPECT_FALSE(fs::exists(folder() / "abc.enc"));
    EXPECT_TRUE(open_offline_home(app, session.email, session.key));
    // Only the name went: the other file is as it was, and downloads can take the lock again.
    EXPECT_EQ(read_file(victim), "ajeno");
    struct stat info {};
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Two layers to check: the call must succeed, and the optional inside must really hold the
    // lock. It is released at the end of the round.
    auto taken = take_offline_download_lock(folder());
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(taken->has_value());
  }

  // A running download's lock, even one that has gained a second name since it was taken.
  fill_folder();
  write_file(folder() / "home.enc", to_string(*old_key_copy));
  auto download = take_offline_download_lock(folder());
  ASSERT_TRUE(download && *download);
  // The lock file now has two names, just like the planted hard link above. Only the fact that it
  // is held tells them apart, so a link count alone must not decide that the lock is void.
  fs::create_hard_link(lock, temp.path() / "second-name");
  auto refused = save_offline_home(app, session, sample_home());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No pudimos actualizar la biblioteca offline.");
  EXPECT_TRUE(fs::exists(folder() / "abc.enc"));
  // Releasing the lock is all that changes: the same save now clears the old downloads and goes
  // through.
  download->reset();
  ASSERT_TRUE(save_offline_home(app, session, sample_home()));
  EXPECT_FALSE(fs::exists(folder() / "abc.enc"));
}

TEST_F(OfflineHome, OpeningFailureTexts) {
  EXPECT_EQ(open_offline_home(app, session.email, session.key).error(),
            "Esta cuenta no tiene una biblioteca offline descargada.");

  ASSERT_TRUE(save_offline_home(app, session, sample_home()));
  // A wrong key and a damaged copy cannot be told apart when unsealing fails, so one text names
  // both.
  EXPECT_EQ(open_offline_home(app, session.email, key_of(5)).error(),
            "Contraseña incorrecta o biblioteca offline dañada.");

  struct Case {
    const char* name;
    std::string content;
    const char* text;
  };
  // Sealed under the right key, so unsealing succeeds and the failure must come from reading the
  // plaintext.
  const auto seal_text = [&](std::string_view plain) {
    return to_string(*seal(session.key, as_bytes(plain)));
  };
  // The 27 bytes fail before the key matters and get a text of their own. The rest unseal well but
  // are not a JSON object: cut short, empty, or valid JSON of another type, null included.
  const Case cases[] = {
      {"27 bytes", std::string(27, 'x'), "La biblioteca offline no está disponible."},
      {"not JSON", seal_text("{\"playlists\":"), "El repertorio offline está dañado."},
      {"empty plaintext", seal_text(""), "El repertorio offline está dañado."},
      {"an array", seal_text("[1,2]"), "El repertorio offline está dañado."},
      {"a text", seal_text("\"home\""), "El repertorio offline está dañado."},
      {"null", seal_text("null"), "El repertorio offline está dañado."},
  };
  for (const auto& c : cases) {
    write_file(folder() / "home.enc", c.content);
    const auto opened = open_offline_home(app, session.email, session.key);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.text) << c.name;
    EXPECT_EQ(read_file(folder() / "home.enc"), c.content) << "opening changes nothing: " << c.name;
  }

  EXPECT_EQ(open_offline_home(app_without_data_folder(), session.email, session.key).error(),
            "No pudimos abrir la carpeta de la app.");
}

TEST_F(OfflineHome, SaveFailureLeavesThePreviousCopy) {
  ASSERT_TRUE(save_offline_home(app, session, sample_home(1)));
  // The inner folder keeps `home.part` from being empty, so it can be neither opened as a file nor
  // taken away by a plain remove. The save fails before it reaches `home.enc`, and variant 1
  // stays.
  fs::create_directories(folder() / "home.part" / "blocker");
  const auto saved = save_offline_home(app, session, sample_home(2));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No pudimos guardar el repertorio.");
  EXPECT_EQ(open_offline_home(app, session.email, session.key)->at("variant"), 1);

  EXPECT_EQ(save_offline_home(app_without_data_folder(), session, sample_home()).error(),
            "No pudimos abrir la carpeta de la app.");
}

TEST_F(OfflineHome, ConcurrentSavesNeverLeaveATornCopy) {
  fill_folder();
  // Large records, so that unserialised writes of one `home.part` would interleave.
  const auto big_home = [&](int variant) {
    Json home = sample_home(variant);
    // The letter follows the variant: 2 gives 262,144 times 'c'. A record mixed from two writers
    // would then differ from every whole one.
    home["padding"] = std::string(256 * 1024, static_cast<char>('a' + variant));
    return home;
  };
  {
    // The inner scope matters: leaving it joins the threads, so the checks below run after all 20
    // saves.
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        for (int round = 0; round < 5; ++round) {
          EXPECT_TRUE(save_offline_home(app, session, big_home(w)));
        }
      });
    }
  }
  const auto opened = open_offline_home(app, session.email, session.key);
  ASSERT_TRUE(opened) << opened.error();
  // Which writer came last is not known, so the variant is read from the copy and the whole record
  // rebuilt from it.
  const int variant = opened->at("variant").get<int>();
  EXPECT_EQ(*opened, big_home(variant));
  // Had any save found a torn copy, it would have cleared the downloads.
  EXPECT_TRUE(fs::exists(folder() / "index.json"));
  EXPECT_TRUE(fs::exists(folder() / "abc.enc"));
  EXPECT_FALSE(fs::exists(folder() / "home.part"));
}

}  // namespace
}  // namespace tambolin
