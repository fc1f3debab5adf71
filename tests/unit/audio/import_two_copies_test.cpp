// Two copies of the program on one account share the imports folder: an import of one copy
// must keep the other copy's imports waiting and its removals refused, exactly as it does with
// a second call of its own process, or the other's sweep of leftovers takes the fresh copies
// of a running import (renamed into place, their rows not stored yet) for leftovers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "import_fixture.h"
#include "mp3_import/local_track_removal.h"
#include "mp3_import/mp3_import_job.h"
#include "support/other_process.h"
#include "workspace/view_cache.h"

namespace tambolin::testing {
namespace {

namespace fs = std::filesystem;

class ImportTwoCopies : public ImportFixture {};

TEST_F(ImportTwoCopies, AnImportOfAnotherCopyHoldsThisCopysImportsAndRemovals) {
  open_library();
  const auto theirs = pick("tagged.mp3", "suyo.mp3");
  const auto ours = pick("untagged.mp3", "nuestro.mp3");
  // Forked without the connection the view cache keeps: SQLite's connections do not survive
  // a fork.
  forget_cached_view();
  ProcessSignal paused;
  ProcessSignal resume;
  OtherProcess other(fork_work([&] {
    // Stopped with its copy in place and its row not stored yet.
    pause_at_stop_point("import: copy in place", paused, resume);
    chooser->answer({theirs});
    const auto result = import_local_tracks(app, session);
    return result && (*result)["imported_count"] == 1;
  }));
  ASSERT_TRUE(paused.wait());

  auto removal = delete_local_track(app, session, local_id_of(theirs));
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error(), "Espera a que termine la importación.");

  chooser->answer({ours});
  auto our_import = std::async(std::launch::async, [&] { return import_local_tracks(app, session); });
  // It waits for the other copy's import, which cannot end before it is resumed; a copy that
  // did not wait would be done long before this.
  EXPECT_EQ(our_import.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
  resume.signal();
  EXPECT_TRUE(other.wait().succeeded);
  const auto ended = our_import.get();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ((*ended)["imported_count"], 1);

  // Both copies' imports kept: each copy is in place and listed by a row.
  for (const auto& picked : {theirs, ours}) {
    const std::string id = local_id_of(picked);
    EXPECT_TRUE(fs::exists(imports() / (id + ".mp3"))) << picked;
    const auto rows = local_rows();
    EXPECT_TRUE(std::ranges::any_of(rows, [&](const LocalFileRecord& row) { return row.id == id; })) << picked;
  }
  EXPECT_EQ(queued().size(), 2u);
}

}  // namespace
}  // namespace tambolin::testing
