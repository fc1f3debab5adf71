/*
 * Exercises saving, loading and clearing the one saved session against real files in a temporary
 * folder. The fixture gives the app handle a fixed folder and a protector built on the same
 * folder, so a blob that a test protects itself opens in load_saved_session just as one from
 * save_session does. Tests either make a round trip, or put a chosen blob, folder or link where
 * the session file, its temporary file or the app folder belongs, then check the returned text.
 * They also look at modes, links and bytes on disk, because a call can answer correctly and still
 * leave the wrong thing behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/saved_session.h"
#include "platform/private_files.h"
#include "platform/private_folders.h"
#include "platform/user_key_protector.h"
#include "support/temp_folder.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

// This text means the blob opened but the JSON inside was not accepted; the next one means the
// blob itself could not be opened. The tests compare whole texts, so they also show which of the
// two steps failed, and a change of wording must be made here as well.
constexpr const char* kDamaged = "La sesión local está dañada.";
constexpr const char* kNotUnprotected = "Windows no pudo abrir la sesión protegida.";

// Gives the bytes 0, 1, 2 up to 31. Because each position has its own value, a shifted or
// reordered key compares unequal, which a key filled with one value would not reveal. It is the
// same key that key_array(32) writes as JSON.
Key counting_key() {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// Writes the numbers from 0 to count - 1 as a JSON array without spaces. A non-empty last replaces
// the final element as raw text, so it can be something that is not a plain number: key_array(3,
// "256") gives [0,1,256]. With a count of 0 the result is [] and last is not used.
std::string key_array(std::size_t count, const std::string& last = "") {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    out += (i + 1 == count && !last.empty()) ? last : std::to_string(i);
  }
  return out + "]";
}

// The mask drops the file type but keeps the set-id and sticky bits, so a comparison with 0700
// also fails on an unexpected special bit. The check is an EXPECT because an ASSERT cannot be used
// in a function that returns a value; if stat fails, the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files. Tests
// that place something in the app folder before calling the session functions have to prepare that
// folder themselves.
class SavedSessionTest : public ::testing::Test {
 protected:
  SavedSessionTest() {
    // The folders must be set before the protector, which takes the same shared pointer; in the
    // other order it would be given a null one.
    app_.folders = std::make_shared<FixedAppFolders>(folder());
    app_.protector = std::make_shared<UserKeyProtector>(app_.folders);
  }
  // Two levels below the temporary folder, so a test that puts something else in this place has to
  // create the parent first, as the link test does.
  fs::path folder() const { return temp_.path() / "roaming" / "app"; }
  fs::path file() const { return folder() / "session.dpapi"; }
  // The name a save writes under before the record takes its final name. After a successful save
  // nothing is left here; when only the last step fails, the protected new record stays.
  fs::path part() const { return folder() / "session.part"; }

  // Stores the given JSON text as the protected file, as a save would.
  void store_protected(const std::string& json) {
    // A failed ASSERT returns from this helper only, not from the calling test, so the first
    // failure reported is the one to look at.
    ASSERT_TRUE(prepare_private_folder(folder(), ""));
    // Using the handle's own protector means a later load gets past the protection, and its result
    // depends on the JSON alone.
    const auto blob = app_.protector->protect(as_bytes(json));
    ASSERT_TRUE(blob);
    ASSERT_TRUE(write_private_file(file(), *blob, false));
  }

  // Declared before app_, so it is destroyed after it.
  testing::TempFolder temp_;
  AppHandle app_;
};

// Having no saved session is a success that holds an empty optional, not an error, so callers must
// check both layers. The load itself creates the folder, with access for the owner only.
TEST_F(SavedSessionTest, NoFileGivesNoneAndPreparesTheFolder) {
  const auto loaded = load_saved_session(app_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(mode_of(folder()), 0700u);
  const auto path = session_file_path(app_);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, file());
}

TEST_F(SavedSessionTest, SaveWritesProtectedCompactJsonAndLoadsItBack) {
  // The values are chosen for their encoding. In the expected text below, the ñ stays as plain
  // UTF-8, the quotes are escaped and the slash is left alone.
  const SavedSession saved{"ana.ñ@example.com", "rt-\"1\"/x", counting_key()};
  ASSERT_TRUE(save_session(app_, saved));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_FALSE(fs::exists(part()));

  const auto blob = read_whole_file(file());
  ASSERT_TRUE(blob);
  // The member name is plain ASCII in the JSON, so finding it in the file would mean the record
  // was stored unprotected.
  EXPECT_EQ(to_string(*blob).find("refresh_token"), std::string::npos);
  const auto plain = app_.protector->unprotect(*blob);
  ASSERT_TRUE(plain);
  // Pins the stored form byte for byte: email, refresh_token, key in that order, no white space,
  // and the key as an array of 32 numbers.
  EXPECT_EQ(to_string(*plain),
            "{\"email\":\"ana.ñ@example.com\",\"refresh_token\":\"rt-\\\"1\\\"/x\",\"key\":" +
                key_array(32) + "}");

  auto loaded = load_saved_session(app_);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->email, saved.email);
  EXPECT_EQ((*loaded)->refresh_token, saved.refresh_token);
  EXPECT_EQ((*loaded)->key, saved.key);

  // A later save replaces the whole file.
  SavedSession renewed = saved;
  renewed.refresh_token = "rt-2";
  // 255 is the largest number a key element may have, so this also takes the top of the range
  // through a save and a load; the table below refuses 256.
  renewed.key.fill(255);
  ASSERT_TRUE(save_session(app_, renewed));
  loaded = load_saved_session(app_);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->refresh_token, "rt-2");
  EXPECT_EQ((*loaded)->key, renewed.key);
}

// Each row is stored over the previous one and loaded again. Accepted rows must all give the same
// address, token and key, so they differ in form only; refused rows must all give the same text.
TEST_F(SavedSessionTest, AcceptedFormTable) {
  struct Case {
    const char* name;
    std::string json;
    bool accepted;
  };
  const std::string key = key_array(32);
  // Begins with a comma and ends with the closing brace, so rows that use it put their other
  // members in front of the key. Rows that cut the last character off good remove that brace,
  // either to add another member or to leave the object open.
  const std::string tail = ",\"key\":" + key + "}";
  const std::string good = "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\"" + tail;
  const std::vector<Case> cases = {
      {"written form", good, true},
      {"other order", "{\"key\":" + key + ",\"refresh_token\":\"rt\",\"email\":\"ana@example.com\"}", true},
      {"white space around and inside", " \n{ \"email\" : \"ana@example.com\",\r\n\t\"refresh_token\":\"rt\", "
                                        "\"key\" : " + key + " }\n\t \r", true},
      {"extra member", "{\"email\":\"ana@example.com\",\"extra\":{\"a\":[1.5,null]},\"refresh_token\":\"rt\"" + tail, true},
      {"extra member with repeated inner names",
       "{\"email\":\"ana@example.com\",\"x\":{\"a\":1,\"a\":2},\"refresh_token\":\"rt\"" + tail, true},
      {"escaped text", "{\"email\":\"ana@example.com\",\"refresh_token\":\"r\\u0074\"" + tail, true},
      {"email twice", "{\"email\":\"ana@example.com\",\"email\":\"ana@example.com\",\"refresh_token\":\"rt\"" + tail, false},
      {"extra member twice", "{\"x\":1,\"x\":[],\"email\":\"ana@example.com\",\"refresh_token\":\"rt\"" + tail, true},
      {"refresh_token twice", "{\"refresh_token\":\"rt\",\"email\":\"ana@example.com\",\"refresh_token\":\"rt\"" + tail, false},
      {"key twice", good.substr(0, good.size() - 1) + ",\"key\":" + key + "}", false},
      {"key of 31 numbers", "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\",\"key\":" + key_array(31) + "}", false},
      {"key of 33 numbers", "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\",\"key\":" + key_array(33) + "}", false},
      {"number above 255", "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\",\"key\":" + key_array(32, "256") + "}", false},
      {"minus zero", "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\",\"key\":" + key_array(32, "-0") + "}", false},
      {"negative number", "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\",\"key\":" + key_array(32, "-1") + "}", false},
      {"float", "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\",\"key\":" + key_array(32, "1.0") + "}", false},
      {"exponent", "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\",\"key\":" + key_array(32, "1e1") + "}", false},
      {"number as text", "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\",\"key\":" + key_array(32, "\"1\"") + "}", false},
      {"key as text", "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\",\"key\":\"0001\"}", false},
      {"missing refresh_token", "{\"email\":\"ana@example.com\"" + tail, false},
      {"missing email", "{\"refresh_token\":\"rt\"" + tail, false},
      {"missing key", "{\"email\":\"ana@example.com\",\"refresh_token\":\"rt\"}", false},
      {"email not text", "{\"email\":7,\"refresh_token\":\"rt\"" + tail, false},
      {"refresh_token null", "{\"email\":\"ana@example.com\",\"refresh_token\":null" + tail, false},
      {"trailing garbage", good + "x", false},
      {"second object", good + good, false},
      {"trailing no-break space", good + "\u00a0", false},
      {"byte order mark", "\xef\xbb\xbf" + good, false},
      {"array", "[" + good + "]", false},
      {"empty text", "", false},
      {"invalid utf-8 in text", "{\"email\":\"ana\xff@example.com\",\"refresh_token\":\"rt\"" + tail, false},
      {"cut short", good.substr(0, good.size() - 1), false},
  };
  for (const auto& c : cases) {
    store_protected(c.json);
    const auto loaded = load_saved_session(app_);
    if (c.accepted) {
      // The message separates a load that succeeded without finding a session, shown as none, from
      // one that failed with a text.
      ASSERT_TRUE(loaded && loaded->has_value()) << c.name << ": " << (loaded ? "none" : loaded.error());
      EXPECT_EQ((*loaded)->email, "ana@example.com") << c.name;
      EXPECT_EQ((*loaded)->refresh_token, "rt") << c.name;
      EXPECT_EQ((*loaded)->key, counting_key()) << c.name;
    } else {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_EQ(loaded.error(), kDamaged) << c.name;
    }
  }
}

TEST_F(SavedSessionTest, FilesThatCannotBeOpened) {
  ASSERT_TRUE(prepare_private_folder(folder(), ""));

  // A file of zero bytes is not the same as no file: it is reported as an error and does not give
  // an empty result.
  ASSERT_TRUE(write_private_file(file(), {}, false));
  auto loaded = load_saved_session(app_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), kNotUnprotected);

  // Unprotected JSON is not read as a fallback. Its empty key would give the damaged text if it
  // were parsed, so the text expected here shows that the protection is checked first.
  ASSERT_TRUE(write_private_file(file(), as_bytes("{\"email\":\"a\",\"refresh_token\":\"b\",\"key\":[]}"), false));
  loaded = load_saved_session(app_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), kNotUnprotected);

  // Protected for someone else.
  UserKeyProtector other(std::make_shared<FixedAppFolders>(temp_.path() / "other"));
  // This protector works from another folder, so it does not share its key with the one in app_.
  // An opened {} would be reported as damaged for its missing members, so the other text proves it
  // was never opened.
  const auto foreign = other.protect(as_bytes("{}"));
  ASSERT_TRUE(foreign);
  ASSERT_TRUE(write_private_file(file(), *foreign, false));
  loaded = load_saved_session(app_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), kNotUnprotected);

  // The file has to go first, because a folder cannot be created under a name that is taken.
  fs::remove(file());
  ASSERT_TRUE(prepare_private_folder(file(), ""));
  loaded = load_saved_session(app_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "No pudimos abrir la sesión local.");
}

TEST_F(SavedSessionTest, AppFolderFailures) {
  // The handle is copied and only the copy gets other folders. Its protector is still the working
  // one, so the failure can only come from the folders.
  AppHandle unresolved = app_;
  unresolved.folders = std::make_shared<FixedAppFolders>(std::nullopt);
  // A regular file stands where a parent directory would be needed, so blocker/app cannot be
  // created. Unlike a folder without permissions, this fails for root too.
  ASSERT_TRUE(write_private_file(temp_.path() / "blocker", as_bytes("x"), false));
  AppHandle blocked = app_;
  blocked.folders = std::make_shared<FixedAppFolders>(temp_.path() / "blocker" / "app");

  const SavedSession saved{"ana@example.com", "rt", counting_key()};
  for (const auto& [app, text] : {std::pair{unresolved, "No pudimos abrir la carpeta de la app."},
                                  std::pair{blocked, "No pudimos preparar la sesión local."}}) {
    EXPECT_EQ(session_file_path(app).error(), text);
    EXPECT_EQ(load_saved_session(app).error(), text);
    EXPECT_EQ(save_session(app, saved).error(), text);
    clear_saved_session(app);  // reports nothing
  }
}

// Another user who could change the app folder could swap the saved session or plant links in
// it; such a folder is refused with a text that names it, and nothing is read or written.
TEST_F(SavedSessionTest, AppFolderOthersCanChangeIsRefused) {
  const SavedSession saved{"ana@example.com", "rt", counting_key()};
  // Saving first leaves a valid record in place, so the folder's mode is the only reason for the
  // refusals that follow.
  ASSERT_TRUE(save_session(app_, saved));
  ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
  const std::string refused = unsafe_folder_text(folder());
  EXPECT_EQ(load_saved_session(app_).error(), refused);
  EXPECT_EQ(save_session(app_, saved).error(), refused);
  // The mode is unchanged: the folder is refused, not quietly set back to 0700.
  EXPECT_EQ(mode_of(folder()), 0777u);
}

// A data folder that is a link is refused with the text that names it, also when it leads to
// a folder of this user's, and no key is made through it.
TEST_F(SavedSessionTest, AppFolderThatIsALinkIsRefused) {
  const fs::path real = temp_.path() / "real";
  // The target is itself a properly prepared private folder, which leaves the link as the only
  // thing to object to.
  ASSERT_TRUE(prepare_private_folder(real, ""));
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(real, folder());
  const SavedSession saved{"ana@example.com", "rt", counting_key()};
  const std::string refused = unsafe_folder_text(folder());
  EXPECT_EQ(save_session(app_, saved).error(), refused);
  EXPECT_EQ(load_saved_session(app_).error(), refused);
  // Empty after both calls: neither a session file nor a key was created through the link.
  EXPECT_TRUE(fs::is_empty(real));
}

// A link planted as session.part is replaced by the new file, never written through.
TEST_F(SavedSessionTest, SaveDoesNotWriteThroughALinkAtItsTemporaryName) {
  ASSERT_TRUE(prepare_private_folder(folder(), ""));
  const fs::path victim = temp_.path() / "owned-by-root";
  ASSERT_TRUE(write_private_file(victim, as_bytes("ajeno"), false));
  fs::create_symlink(victim, part());

  const SavedSession saved{"ana@example.com", "rt", counting_key()};
  ASSERT_TRUE(save_session(app_, saved));
  EXPECT_EQ(read_whole_file(victim), Bytes({'a', 'j', 'e', 'n', 'o'}));
  // symlink_status looks at the name itself. Following the link would report a dangling one as
  // missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(part())));
  const auto loaded = load_saved_session(app_);
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "none" : loaded.error());
  EXPECT_EQ((*loaded)->refresh_token, "rt");
}

// Goes through three points of failure in turn: protecting the record, turning it into JSON, and
// giving the written file its final name.
TEST_F(SavedSessionTest, SaveFailures) {
  const SavedSession saved{"ana@example.com", "rt", counting_key()};

  AppHandle no_protection = app_;
  // A null protector stands for protection that is not available; the save answers with its own
  // text and creates no session file.
  no_protection.protector = nullptr;
  EXPECT_EQ(save_session(no_protection, saved).error(), "Windows no pudo proteger la sesión.");
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(save_session(app_, saved));
  const auto before = read_whole_file(file());
  SavedSession not_text = saved;
  // The byte 0xff cannot occur in UTF-8, so the record cannot be written as JSON. The session
  // saved earlier must survive byte for byte.
  not_text.email = "ana\xff@example.com";
  EXPECT_EQ(save_session(app_, not_text).error(), "No pudimos guardar la sesión.");
  EXPECT_EQ(read_whole_file(file()), before);

  fs::remove(file());
  // A folder under the final name blocks only the last step. The new record is already complete in
  // the temporary file by then, and it is still protected there.
  ASSERT_TRUE(prepare_private_folder(file(), ""));
  EXPECT_EQ(save_session(app_, saved).error(), "No pudimos guardar la sesión.");
  EXPECT_TRUE(fs::is_directory(file()));
  const auto left = read_whole_file(part());
  ASSERT_TRUE(left);
  const auto opened = app_.protector->unprotect(*left);
  ASSERT_TRUE(opened);
  EXPECT_NE(to_string(*opened).find("\"refresh_token\":\"rt\""), std::string::npos);
}

TEST_F(SavedSessionTest, ClearDeletesOnlyTheSessionFile) {
  // Clearing before anything exists must do no harm: the load that follows still finds no session
  // and no error.
  clear_saved_session(app_);
  auto loaded = load_saved_session(app_);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());

  ASSERT_TRUE(save_session(app_, {"ana@example.com", "rt", counting_key()}));
  // A leftover temporary file is not the session, so clearing leaves it where it is.
  ASSERT_TRUE(write_private_file(part(), as_bytes("left over"), false));
  clear_saved_session(app_);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::exists(part()));
  loaded = load_saved_session(app_);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());

  // A folder in the file's place is not removed.
  ASSERT_TRUE(prepare_private_folder(file(), ""));
  clear_saved_session(app_);
  EXPECT_TRUE(fs::is_directory(file()));
}

// Each thread saves records that can be recognised as its own: thread 3 writes the token rt-3 and
// a key of thirty-two 3s. A file mixed from two writers would therefore hold a token and a key
// that disagree.
TEST_F(SavedSessionTest, OverlappingSavesAllSucceedAndLeaveOneWholeRecord) {
  constexpr int kThreads = 8;
  constexpr int kSavesEach = 10;
  // One counter per thread, so the threads never write to the same element and need no lock.
  std::vector<int> failures(kThreads, 0);
  {
    // The vector's destructor joins the threads at the end of this scope, so the counters and the
    // file are read only after all saves are done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it; the objects captured by
      // reference outlive the threads.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kSavesEach; ++i) {
          SavedSession saved{"ana@example.com", "rt-" + std::to_string(t), {}};
          saved.key.fill(static_cast<std::uint8_t>(t));
          if (!save_session(app_, saved)) ++failures[static_cast<std::size_t>(t)];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << t;
  const auto loaded = load_saved_session(app_);
  ASSERT_TRUE(loaded && loaded->has_value()) << (loaded ? "none" : loaded.error());
  // Skips the three characters rt- to get the writer's number: rt-5 gives 5.
  const int writer = std::stoi((*loaded)->refresh_token.substr(3));
  Key expected{};
  expected.fill(static_cast<std::uint8_t>(writer));
  EXPECT_EQ((*loaded)->key, expected);
  EXPECT_FALSE(fs::exists(part()));
}

}  // namespace
}  // namespace tambolin
