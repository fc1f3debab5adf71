// The lock file that stands for a guard across the copies of the program on one account.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/lock_file.h"
#include "platform/private_files.h"
#include "support/other_process.h"
#include "support/temp_folder.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;
using testing::in_other_process;
using testing::ProcessSignal;
using testing::fork_work;
using testing::OtherProcess;

constexpr const char* kUnusable = "No pudimos usar el archivo de bloqueo.";

bool taken_by_other_process(const fs::path& file) {
  return in_other_process([&] {
    auto taken = LockFile::take(file, LockFile::Wait::no, kUnusable);
    return taken && taken->has_value();
  });
}

TEST(LockFile, OneHolderAtATimeInAnyProcess) {
  testing::TempFolder folder;
  const fs::path file = folder.path() / "guard.lock";
  {
    auto first = LockFile::take(file, LockFile::Wait::no, kUnusable);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE(is_private_to_user(file));

    // A second holder of this process meets what another process meets.
    auto second = LockFile::take(file, LockFile::Wait::no, kUnusable);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
    EXPECT_FALSE(taken_by_other_process(file));

    // Opening and closing the file elsewhere in this process, which drops POSIX locks, keeps it.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_FALSE(taken_by_other_process(file));
  }
  EXPECT_TRUE(taken_by_other_process(file));
  auto again = LockFile::take(file, LockFile::Wait::no, kUnusable);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_value());
}

TEST(LockFile, AWaitingTakerGetsItWhenTheHolderEnds) {
  testing::TempFolder folder;
  const fs::path file = folder.path() / "guard.lock";
  ProcessSignal held;
  ProcessSignal release;
  OtherProcess holder(fork_work([&] {
    auto taken = LockFile::take(file, LockFile::Wait::no, kUnusable);
    if (!taken || !*taken || !(*taken)->write_note(as_bytes("TR-1\nTR-2\n"))) return false;
    held.signal();
    release.wait();
    ::_exit(0);  // ended without releasing: the system frees the lock
  }));
  ASSERT_TRUE(held.wait());
  auto note = lock_holder_note(file, kUnusable);
  ASSERT_TRUE(note) << note.error();
  ASSERT_TRUE(note->has_value());
  EXPECT_EQ(to_string(**note), "TR-1\nTR-2\n");
  // Looking took nothing: the holder is still the only one.
  EXPECT_FALSE(taken_by_other_process(file));

  release.signal();
  auto waited = LockFile::take(file, LockFile::Wait::yes, kUnusable);
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_TRUE(waited->has_value());
  EXPECT_TRUE(holder.wait().succeeded);
  waited->reset();
  EXPECT_FALSE(lock_holder_note(file, kUnusable).value().has_value());
  EXPECT_FALSE(lock_holder_note(folder.path() / "missing.lock", kUnusable).value().has_value());
}

TEST(LockFile, ALinkOrAForeignFileUnderTheNameIsRefused) {
  testing::TempFolder folder;
  const fs::path victim = folder.path() / "victim";
  ASSERT_TRUE(write_private_file(victim, as_bytes("ajeno"), false));
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  const fs::path linked = folder.path() / "linked.lock";
  fs::create_symlink(victim, linked);
  const fs::path hard_linked = folder.path() / "hard-linked.lock";
  fs::create_hard_link(victim, hard_linked);
  fs::create_directory(folder.path() / "folder.lock");

  for (const fs::path& name :
       {linked, hard_linked, folder.path() / "folder.lock", folder.path() / "absent" / "x.lock"}) {
    SCOPED_TRACE(name);
    auto taken = LockFile::take(name, LockFile::Wait::no, kUnusable);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), kUnusable);
  }
  EXPECT_FALSE(lock_holder_note(linked, kUnusable));
  EXPECT_FALSE(lock_holder_note(hard_linked, kUnusable));
  // The file behind the names is neither narrowed nor written.
  EXPECT_EQ(read_whole_file(victim), Bytes({'a', 'j', 'e', 'n', 'o'}));
  struct stat info {};
  ASSERT_EQ(::stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // A name linked to a lock file after it was taken: its holder's note is not written there.
  const fs::path held_file = folder.path() / "held.lock";
  auto held = LockFile::take(held_file, LockFile::Wait::no, kUnusable);
  ASSERT_TRUE(held && *held);
  ASSERT_TRUE((*held)->write_note(as_bytes("TR-1\n")));
  fs::create_hard_link(held_file, folder.path() / "elsewhere");
  EXPECT_FALSE((*held)->write_note(as_bytes("TR-2\n")));
  EXPECT_EQ(to_string(read_whole_file(folder.path() / "elsewhere").value()), "TR-1\n");

  // A lock file someone widened is narrowed back.
  const fs::path widened = folder.path() / "widened.lock";
  { ASSERT_TRUE(LockFile::take(widened, LockFile::Wait::no, kUnusable).value().has_value()); }
  ASSERT_EQ(::chmod(widened.c_str(), 0666), 0);
  ASSERT_TRUE(LockFile::take(widened, LockFile::Wait::no, kUnusable).value().has_value());
  EXPECT_TRUE(is_private_to_user(widened));
}

}  // namespace
}  // namespace tambolin
