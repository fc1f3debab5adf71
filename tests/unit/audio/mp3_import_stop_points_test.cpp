// An MP3 import stopped dead at each of its steps in turn, as a kill would stop it: the next
// import leaves in the imports folder only copies that a row of the account lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mp3_import/mp3_import_job.h"
#include "import_fixture.h"
#include "stop_at.h"

namespace tambolin::testing {
namespace {

namespace fs = std::filesystem;

class Mp3ImportStopPoints : public ImportFixture {};

TEST_F(Mp3ImportStopPoints, AnImportStoppedAtAnyStepLeavesNoCopyWithoutARowAfterTheNext) {
  const auto first = pick("tagged.mp3", "tema.mp3");
  const auto second = pick("untagged.mp3", "otro.mp3");
  // Each run starts from an account of its own: a fresh store and imports folder.
  int runs = 0;
  const auto prepare = [&] {
    account.email = "ana" + std::to_string(++runs) + "@example.com";
    open_library();
  };
  const auto work = [&] {
    chooser->answer({first});
    const auto result = import_local_tracks(app, session);
    return result && (*result)["imported_count"] == 1;
  };
  prepare();
  const auto whole = run_forked(work);
  ASSERT_TRUE(whole.finished);
  ASSERT_GE(whole.passed.size(), 4u);

  for (const StopPoint& at : whole.passed) {
    SCOPED_TRACE(describe(at));
    prepare();
    ASSERT_TRUE(run_forked(work, at).stopped);

    chooser->answer({second});
    const auto next = import_local_tracks(app, session);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)["imported_count"], 1);
    const auto rows = local_rows();
    const auto listed = [&](const std::string& id) {
      return std::ranges::any_of(rows, [&](const LocalFileRecord& row) { return row.id == id; });
    };
    for (const auto& name : imported_files()) {
      ASSERT_TRUE(name.ends_with(".mp3")) << name << " left behind";
      EXPECT_TRUE(listed(name.substr(0, name.size() - 4))) << name << " is listed by no row";
    }
    EXPECT_TRUE(fs::exists(imports() / (local_id_of(second) + ".mp3")));
  }
}

}  // namespace
}  // namespace tambolin::testing
