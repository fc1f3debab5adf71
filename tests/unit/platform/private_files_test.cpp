// Private folders and files against another local user: folders they could change are
// refused, and a link or file planted under a name is never written or read through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/appendable_private_file.h"
#include "platform/private_files.h"
#include "platform/private_folders.h"
#include "support/temp_folder.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotCreated = "No pudimos crear la carpeta.";

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string content_of(const fs::path& file) {
  const auto content = read_whole_file(file);
  return content ? to_string(*content) : std::string("<unreadable>");
}

// A plain file, as another user (or the test's set-up) would leave it.
void put(const fs::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// Sets the process's file mode mask for one test; the mask of the run is put back after.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

class PrivateFiles : public ::testing::Test {
 protected:
  fs::path path(const char* name) const { return temp.path() / name; }

  // A file of someone else's that a planted link points at.
  fs::path victim() {
    const fs::path file = path("victim");
    if (!fs::exists(file)) put(file, "ajeno");
    return file;
  }

  testing::TempFolder temp;
};

TEST_F(PrivateFiles, MissingFoldersAndParentsAreMadeForThisUserAloneWhateverTheMask) {
  const ScopedUmask open_mask(0);
  const fs::path folder = path("share") / "tambolin" / "offline";
  ASSERT_TRUE(prepare_private_folder(folder, kNotCreated));
  for (const fs::path& level : {path("share"), path("share") / "tambolin", folder}) {
    EXPECT_EQ(mode_of(level), 0700u) << level;
  }

  const fs::path file = folder / "salt";
  ASSERT_TRUE(write_private_file(file, as_bytes(std::string("sal")), false));
  EXPECT_EQ(mode_of(file), 0600u);
  auto appended = AppendablePrivateFile::create(folder / "audio.part");
  ASSERT_TRUE(appended);
  EXPECT_EQ(mode_of(folder / "audio.part"), 0600u);
}

TEST_F(PrivateFiles, FolderOthersCouldChangeIsRefusedNamingIt) {
  struct Case {
    const char* name;
    mode_t mode;
    bool safe;
  };
  const Case cases[] = {
      {"private", 0700, true},
      {"readable", 0755, true},  // others may look, but not rename or plant anything
      {"group-writable", 0770, false},
      {"world-writable", 0777, false},
      {"sticky-world-writable", 01777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = path(c.name);
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    const auto ready = prepare_private_folder(folder, kNotCreated);
    if (c.safe) {
      EXPECT_TRUE(ready) << ready.error();
    } else {
      ASSERT_FALSE(ready);
      EXPECT_EQ(ready.error(), unsafe_folder_text(folder));
      EXPECT_EQ(mode_of(folder), c.mode);  // refused, not mended behind the user's back
    }
  }
  // Only the levels given or made are judged: a folder made inside an open parent is ours.
  ASSERT_TRUE(prepare_private_folder(path("world-writable") / "nuevo", kNotCreated));

  EXPECT_EQ(unsafe_folder_text("/home/ana/.local/share/pe.tambolin"),
            "La carpeta /home/ana/.local/share/pe.tambolin no es segura: pertenece a otro usuario "
            "o otros usuarios pueden modificarla.");
}

TEST_F(PrivateFiles, FolderOfAnotherUserIsRefused) {
  const fs::path folder = path("ajena");
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // Only root may give a folder away; run as another user this case cannot be set up.
  if (::chown(folder.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a folder to another user";
  EXPECT_EQ(prepare_private_folder(folder, kNotCreated).error(), unsafe_folder_text(folder));
}

// Whoever can change a link, or the folder it leads to, chooses where the program's files go:
// a link is refused like a foreign folder, whatever it leads to and whoever owns it.
TEST_F(PrivateFiles, AFolderThatIsALinkIsRefused) {
  fs::create_directory(path("private"));
  ASSERT_EQ(::chmod(path("private").c_str(), 0700), 0);
  fs::create_directory_symlink(path("private"), path("link"));
  fs::create_directory_symlink(path("missing"), path("dangling"));
  fs::create_directory_symlink(path("private"), path("foreign-link"));

  struct Case {
    fs::path given;
    fs::path named;
  };
  std::vector<Case> cases = {
      {path("link"), path("link")},
      {path("link") / "", path("link")},  // a trailing "/" makes the system follow the link
      {path("dangling"), path("dangling")},
      // A level that was missing when the walk began is judged like one made: the link found
      // there is refused too.
      {path("dangling") / "nuevo", path("dangling")},
  };
  // Only root may give a link away; run as another user this case cannot be set up.
  if (::lchown(path("foreign-link").c_str(), 65534, 65534) == 0) {
    cases.push_back({path("foreign-link"), path("foreign-link")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.string());
    const auto ready = prepare_private_folder(c.given, kNotCreated);
    EXPECT_EQ(ready ? std::string("<used>") : ready.error(), unsafe_folder_text(c.named));
  }
  EXPECT_FALSE(fs::exists(path("missing")));  // nothing made through the dangling link
  EXPECT_TRUE(prepare_private_folder(path("private"), kNotCreated));
  // A level above the given one that exists is only passed through, as a home folder reached
  // through a link is.
  EXPECT_TRUE(prepare_private_folder(path("link") / "nuevo", kNotCreated));
}

TEST_F(PrivateFiles, ANameThatIsNoFolderCannotBeMadeOne) {
  put(path("plano"), "x");
  EXPECT_EQ(prepare_private_folder(path("plano"), kNotCreated).error(), kNotCreated);
  EXPECT_EQ(prepare_private_folder(path("plano") / "dentro", kNotCreated).error(), kNotCreated);
}

// A link planted under the name of a file about to be written (a leftover `.part` name, or
// the file itself) is replaced, never written through; so is a file left there by another.
TEST_F(PrivateFiles, WritersNeverFollowALinkAtTheirName) {
  const fs::path planted = path("session.part");
  fs::create_symlink(victim(), planted);
  ASSERT_TRUE(write_private_file(planted, as_bytes(std::string("sesión")), true));
  EXPECT_EQ(content_of(victim()), "ajeno");
  EXPECT_FALSE(fs::is_symlink(planted));
  EXPECT_EQ(content_of(planted), "sesión");
  EXPECT_EQ(mode_of(planted), 0600u);

  const fs::path dangling = path("home.part");
  fs::create_symlink(path("made-through-the-link"), dangling);
  ASSERT_TRUE(write_private_file(dangling, as_bytes(std::string("x")), false));
  EXPECT_FALSE(fs::exists(path("made-through-the-link")));

  const fs::path audio = path("item.part");
  fs::create_symlink(victim(), audio);
  auto file = AppendablePrivateFile::create(audio);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->append(as_bytes(std::string("audio"))));
  ASSERT_TRUE(file->sync_and_close());
  EXPECT_EQ(content_of(victim()), "ajeno");
  EXPECT_EQ(content_of(audio), "audio");

  // A file of a wider mode left under the name makes way for a new private one.
  const fs::path left = path("index.part");
  put(left, "viejo");
  ASSERT_EQ(::chmod(left.c_str(), 0666), 0);
  ASSERT_TRUE(write_private_file(left, as_bytes(std::string("nuevo")), false));
  EXPECT_EQ(mode_of(left), 0600u);

  // A folder under the name is left alone.
  fs::create_directory(path("carpeta"));
  EXPECT_FALSE(write_private_file(path("carpeta"), as_bytes(std::string("x")), false));
  EXPECT_FALSE(AppendablePrivateFile::create(path("carpeta")));
  EXPECT_TRUE(fs::is_directory(path("carpeta")));
}

TEST_F(PrivateFiles, ReadersNeverFollowALink) {
  const fs::path key = path("user-key");
  ASSERT_TRUE(write_private_file(victim().parent_path() / "real-key", as_bytes(std::string("k")), false));
  fs::create_symlink(path("real-key"), key);
  EXPECT_FALSE(read_whole_file(key));
  EXPECT_FALSE(is_private_to_user(key));
  EXPECT_TRUE(read_whole_file(path("real-key")));
  EXPECT_TRUE(is_private_to_user(path("real-key")));
}

TEST_F(PrivateFiles, ExclusiveCreationTreatsALinkAsAnExistingName) {
  fs::create_symlink(path("nowhere"), path("salt"));
  EXPECT_EQ(create_file_exclusively(path("salt"), as_bytes(std::string("s"))), ExclusiveWrite::already_exists);
  EXPECT_FALSE(fs::exists(path("nowhere")));
}

}  // namespace
}  // namespace tambolin
