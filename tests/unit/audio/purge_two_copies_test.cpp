// A start of the program purges the imports the user removed, while another copy on the same
// account may be working on them: an import of the same file again finds the old copy in place
// and keeps it, and a discarded removal brings the track back. Neither may lose its copy or its
// row to the purge, whatever the order.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <string_view>

#include "core/stop_points.h"
#include "import_fixture.h"
#include "library/import_lock.h"
#include "mp3_import/local_track_removal.h"
#include "mp3_import/mp3_import_job.h"
#include "support/other_process.h"
#include "workspace/discard_change.h"
#include "workspace/purge_deleted_local_files.h"
#include "workspace/view_cache.h"

namespace tambolin::testing {
namespace {

namespace fs = std::filesystem;

// Tells the test that an import of this process found the account's import lock held by
// another copy and waits for it.
ProcessSignal* import_waiting = nullptr;
void signal_import_waiting(std::string_view point, std::string_view) {
  if (point == "import: waiting for another copy" && import_waiting != nullptr) import_waiting->signal();
}

class PurgeTwoCopies : public ImportFixture {
 protected:
  ~PurgeTwoCopies() override { watch_stop_points(nullptr); }

  // An imported track the user then removed: its row marked deleted, its copy still here.
  std::string imported_then_removed(const fs::path& picked) {
    chooser->answer({picked});
    const auto imported = import_local_tracks(app, session);
    EXPECT_TRUE(imported && (*imported)["imported_count"] == 1);
    const std::string id = local_id_of(picked);
    const auto removed = delete_local_track(app, session, id);
    EXPECT_TRUE(removed) << removed.error();
    return id;
  }

  // The other copy's start: its purge stopped right after it listed the rows, until `resume`.
  pid_t purge_stopped_after_listing(ProcessSignal& paused, ProcessSignal& resume) {
    // Forked without the connection the view cache keeps: SQLite's connections do not survive
    // a fork.
    forget_cached_view();
    return fork_work([&] {
      pause_at_stop_point("purge: rows listed", paused, resume);
      return purge_deleted_local_files(app, account).has_value();
    });
  }

  void expect_live_with_copy(const std::string& id) {
    EXPECT_TRUE(fs::exists(imports() / (id + ".mp3")));
    const auto rows = local_rows();
    const auto row = std::ranges::find_if(rows, [&](const LocalFileRecord& r) { return r.id == id; });
    ASSERT_NE(row, rows.end());
    EXPECT_FALSE(row->deleted);
  }
};

TEST_F(PurgeTwoCopies, AnImportOfTheRemovedFileAgainKeepsItsCopyAndRow) {
  open_library();
  const auto picked = pick("tagged.mp3", "tema.mp3");
  const std::string id = imported_then_removed(picked);
  ASSERT_TRUE(fs::exists(imports() / (id + ".mp3")));

  ProcessSignal paused;
  ProcessSignal resume;
  OtherProcess other(purge_stopped_after_listing(paused, resume));
  ASSERT_TRUE(paused.wait());

  // The same file imported again while the other copy's purge holds the marked row in its
  // list. Resumed only once this import has ended or waits for the other copy.
  ProcessSignal progress;
  import_waiting = &progress;
  watch_stop_points(&signal_import_waiting);
  chooser->answer({picked});
  auto again = std::async(std::launch::async, [&] {
    auto result = import_local_tracks(app, session);
    progress.signal();
    return result;
  });
  ASSERT_TRUE(progress.wait());
  resume.signal();
  EXPECT_TRUE(other.wait().succeeded);

  const auto result = again.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["imported_count"], 1);
  // Answered OK: the track is live with its copy on this PC.
  expect_live_with_copy(id);
}

TEST_F(PurgeTwoCopies, ARemovalDiscardedMeanwhileKeepsItsCopyAndRow) {
  open_library();
  const std::string id = imported_then_removed(pick("tagged.mp3", "tema.mp3"));
  {
    // The service refused the removal for good.
    auto store = open_store();
    const auto queue = read_outbox(store).value();
    ASSERT_EQ(queue.back().operation.kind, "delete_import");
    ASSERT_TRUE(record_sync_error(store, queue.back().operation.id, "Rechazado."));
  }

  ProcessSignal paused;
  ProcessSignal resume;
  OtherProcess other(purge_stopped_after_listing(paused, resume));
  ASSERT_TRUE(paused.wait());
  {
    // Discarding it brings the track back, while the other copy's purge lists it as removed.
    auto store = open_store();
    ASSERT_TRUE(discard_blocked_change(store));
  }
  resume.signal();
  EXPECT_TRUE(other.wait().succeeded);
  expect_live_with_copy(id);
}

// The purge never waits behind an import, of this process or of another copy: it leaves its
// work to the next start.
TEST_F(PurgeTwoCopies, AnImportHoldingEitherLockLeavesThePurgeForLater) {
  open_library();
  const std::string id = imported_then_removed(pick("tagged.mp3", "tema.mp3"));
  const auto copy = imports() / (id + ".mp3");
  for (const bool this_process : {true, false}) {
    SCOPED_TRACE(this_process ? "this process's import" : "another copy's import");
    {
      // A second holder of the account's lock file in this process meets what another copy
      // meets.
      const auto in_process = this_process ? import_lock().try_acquire() : std::optional<ImportLock::Hold>{};
      const auto across_copies = this_process ? Result<AccountImportLock>(AccountImportLock{})
                                              : take_account_import_lock(app, account.email, LockFile::Wait::no);
      ASSERT_TRUE(this_process ? in_process.has_value() : across_copies && across_copies->held.has_value());
      ASSERT_TRUE(purge_deleted_local_files(app, account));
      EXPECT_TRUE(fs::exists(copy));
      EXPECT_EQ(local_rows().size(), 1u);
    }
  }
  ASSERT_TRUE(purge_deleted_local_files(app, account));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(local_rows().empty());
}

}  // namespace
}  // namespace tambolin::testing
