// Two copies of the program on one account share the offline folder: a download of one copy
// must keep the other copy's downloads out, and the other copy's removal and clearing must
// spare the items it claimed, exactly as within one process.
#include <gtest/gtest.h>

#include <filesystem>

#include "library/offline_home.h"
#include "offline_fixture.h"
#include "offline_library/offline_status.h"
#include "offline_library/playlist_download.h"
#include "support/other_process.h"

namespace tambolin::testing {
namespace {

namespace fs = std::filesystem;

class OfflineTwoCopies : public ::testing::Test, protected OfflineFixture {};

TEST_F(OfflineTwoCopies, ADownloadOfAnotherCopyKeepsThisCopysDownloadsOutAndItsItemsKept) {
  session.home = home_with({playlist("PL-A", {"TR-1", "TR-2"}), playlist("PL-B", {"TR-3"})}, {});
  media.set_item_size("TR-1", 500);
  media.set_item_size("TR-3", 300);
  store_item("TR-2", "ya en esta PC");  // downloaded before, listed by no entry
  ASSERT_TRUE(save_offline_home(app, session, *session.home));
  // The copy is forked without other threads; it starts its own service.
  service.stop();
  ProcessSignal paused;
  ProcessSignal resume;
  OtherProcess other(fork_work([&] {
    pause_at_stop_point("download: items listed", paused, resume);
    if (!service.start()) return false;
    app.settings.api_base = media.api_base();
    const auto done = run_playlist_download(app, session, "PL-A");
    service.stop();
    return done.has_value();
  }));
  ASSERT_TRUE(paused.wait());

  auto second = run_playlist_download(app, session, "PL-B");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Ya hay una descarga en curso.");

  // The removal drops the entry the running download wrote, and keeps the files of the items
  // that download claimed.
  ASSERT_TRUE(remove_offline_copy(app, session, "PL-A"));
  EXPECT_TRUE(fs::exists(offline_audio_path(folder(), "TR-2")));
  EXPECT_TRUE(fs::exists(offline_manifest_path(folder(), "TR-2")));
  // A copy under another key is not cleared away meanwhile.
  SignedInSession other_key = session;
  other_key.key = key_of(9);
  EXPECT_FALSE(save_offline_home(app, other_key, *session.home));
  EXPECT_TRUE(fs::exists(offline_audio_path(folder(), "TR-2")));

  resume.signal();
  EXPECT_TRUE(other.wait().succeeded);
  // The download listed its playlist again at its end, with every item on this PC.
  auto ready = playlist_offline_status(app, session, "PL-A");
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_TRUE(*ready);
}

}  // namespace
}  // namespace tambolin::testing
