// Two copies of the program on one account share the store file. SQLite keeps them apart with
// POSIX locks on the store and its WAL index, and the system drops every such lock a process
// holds on a file the moment the process closes any descriptor of that file: opening the store
// must never do that while a connection of the process holds it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support/other_process.h"
#include "workspace_fixture.h"

namespace tambolin::testing {
namespace {

class StoreTwoCopies : public WorkspaceFixture {
 protected:
  // Asked from another process, since this one does not see its own locks: whether some
  // process holds a lock on the file (SQLite's connections each hold one on the WAL index for
  // as long as they are open).
  bool locked_for_others(const std::filesystem::path& file) {
    return in_other_process([&] {
      const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return false;
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
      ::close(fd);
      return held;
    });
  }

  std::filesystem::path wal_index() const {
    auto file = store_file();
    file += "-shm";
    return file;
  }
};

TEST_F(StoreTwoCopies, AnOpenConnectionKeepsItsLockOnTheWalIndexWhenTheStoreOpensAgain) {
  auto first = open_store();
  ASSERT_TRUE(save_snapshot(first, sample_snapshot()));
  ASSERT_TRUE(locked_for_others(wal_index()));

  // Another operation of this process opens the store meanwhile (and with its files already
  // there, which an older program may have left with wider rights).
  ASSERT_EQ(::chmod(store_file().c_str(), 0644), 0);
  ASSERT_EQ(::chmod(wal_index().c_str(), 0644), 0);
  {
    auto second = open_store();
    EXPECT_TRUE(locked_for_others(wal_index()));
  }
  EXPECT_TRUE(locked_for_others(wal_index()));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto file = store_file();
    file += suffix;
    EXPECT_TRUE(is_private_to_user(file)) << suffix;
  }
  EXPECT_TRUE(read_snapshot(first).value().has_value());
}

// Edits pressed at once in two copies: every queued change of both stays queued, and neither
// copy is brought down by the other rebuilding the WAL index under it. Each copy works as the
// running program does: one connection held across all its commits (the view cache keeps
// one) while each command opens the store beside it, which is what must keep the held
// connection's locks in place.
TEST_F(StoreTwoCopies, TwoProcessesQueueingAtOnceKeepEveryChange) {
  { auto store = open_store(); ASSERT_TRUE(save_snapshot(store, sample_snapshot())); }
  constexpr int kEdits = 200;
  ProcessSignal go;
  auto edits = [&](const std::string& copy) {
    return [&, copy] {
      auto held = open_workspace(app, account);
      if (!held || !go.wait()) return false;
      for (int i = 0; i < kEdits; ++i) {
        const auto edit = [&](WorkspaceStore& store, const std::string& id) {
          return queue_operation_row(store, op(id, "rename", "PL-1", Json{{"name", id}})).has_value();
        };
        // A command's own connection, opened and closed around one edit...
        auto command = open_workspace(app, account);
        if (!command || !edit(*command, copy + "-command-" + std::to_string(i))) return false;
        // ...and the connection held throughout, committing between the commands.
        if (!edit(*held, copy + "-held-" + std::to_string(i))) return false;
      }
      return true;
    };
  };
  OtherProcess first(fork_work(edits("A")));
  OtherProcess second(fork_work(edits("B")));
  go.signal(2);
  const ProcessEnd first_end = first.wait();
  const ProcessEnd second_end = second.wait();
  EXPECT_TRUE(first_end.succeeded) << "signal " << first_end.signal;
  EXPECT_TRUE(second_end.succeeded) << "signal " << second_end.signal;

  auto store = open_store();
  const auto queued = read_outbox(store);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(queued->size(), 2u * 2u * kEdits);
}

}  // namespace
}  // namespace tambolin::testing
