// A playlist download and the removal of a downloaded playlist, each stopped dead at every one
// of its steps in turn, as a kill would stop them. Whatever a stop leaves must agree with
// itself: a manifest never stands beside audio it does not open, an item the audio URL offers
// as local is one the responder serves, an item whose files are whole is playable from this
// PC, and the next run finishes the work.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio_serving/audio_urls.h"
#include "audio_serving/offline_audio_responder.h"
#include "offline_library/offline_item_set.h"
#include "offline_library/offline_status.h"
#include "offline_library/playlist_download.h"
#include "offline_fixture.h"
#include "stop_at.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::run_forked;
using testing::StopPoint;

const std::vector<std::string> kItems{"TR-1", "TR-2", "PAD-1", "TR-3"};

class OfflineStopPoints : public ::testing::Test, protected testing::OfflineFixture {
 protected:
  OfflineStopPoints() {
    session.home = testing::home_with({testing::playlist("PL-A", {"TR-1", "TR-2"}, {"PAD-1"}),
                                       testing::playlist("PL-B", {"TR-2", "TR-3"})},
                                      {"PAD-1"});
    media.set_item_size("TR-1", kAudioChunkSize + 1);  // two chunks
    media.set_item_size("TR-2", 500);
    media.set_item_size("PAD-1", 200);
    media.set_item_size("TR-3", 300);
    // A forked copy needs a process without other threads; each run starts the service itself.
    service.stop();
  }

  bool download(const std::string& playlist) {
    if (!service.start()) return false;
    app.settings.api_base = media.api_base();
    const bool done = run_playlist_download(app, session, playlist).has_value();
    service.stop();
    return done;
  }

  void empty_folder() {
    fs::remove_all(folder());
    fs::create_directories(folder());
  }

  bool opens(const std::string& id) { return open_item(id) == media.bytes_of(id); }
  bool offered_local(const std::string& id) {
    return program_audio_url_sources().item_is_offline(app, session, id);
  }
  bool served(const std::string& id) { return serve_offline_item(app, session, id, std::nullopt).has_value(); }
  bool ready(const std::string& playlist) {
    const auto answer = playlist_offline_status(app, session, playlist);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(false);
  }

  // What no stop may leave behind.
  void expect_agreement() {
    for (const auto& id : kItems) {
      const bool manifest = fs::exists(offline_manifest_path(folder(), id));
      const bool audio = fs::exists(offline_audio_path(folder(), id));
      if (manifest && audio) {
        EXPECT_TRUE(opens(id)) << id << ": a manifest beside audio it does not open";
        EXPECT_TRUE(!opens(id) || served(id)) << id << ": whole on this PC, not playable";
      }
      EXPECT_EQ(offered_local(id), served(id)) << id << ": offered as local " << offered_local(id);
    }
    for (const std::string playlist : {"PL-A", "PL-B"}) {
      if (!ready(playlist)) continue;
      const auto items = collect_offline_items(*session.home, playlist);
      ASSERT_TRUE(items);
      for (const auto& id : *items) {
        EXPECT_TRUE(served(id)) << playlist << " counts as downloaded, " << id << " does not play";
      }
    }
  }
};

TEST_F(OfflineStopPoints, ADownloadStoppedAtAnyStep) {
  // TR-2's manifest without its audio, for an item of the size TR-2 has now: what a removal
  // stopped between its two deletions used to leave.
  const auto prepare = [&] {
    empty_folder();
    write_file(offline_manifest_path(folder(), "TR-2"), manifest_text(Manifest{500, "audio/mpeg", {Nonce{0x11}}}));
  };
  const auto work = [&] { return download("PL-A"); };
  prepare();
  const auto whole = run_forked(work);
  ASSERT_TRUE(whole.finished);
  ASSERT_GE(whole.passed.size(), 10u);

  for (const StopPoint& at : whole.passed) {
    SCOPED_TRACE(describe(at));
    prepare();
    ASSERT_TRUE(run_forked(work, at).stopped);
    expect_agreement();

    ASSERT_TRUE(download("PL-A")) << "the next download finishes the work";
    for (const std::string id : {"TR-1", "TR-2", "PAD-1"}) {
      EXPECT_TRUE(opens(id)) << id;
      EXPECT_TRUE(offered_local(id) && served(id)) << id;
    }
    EXPECT_TRUE(ready("PL-A"));
  }
}

TEST_F(OfflineStopPoints, ARemovalStoppedAtAnyStep) {
  const auto prepare = [&] {
    empty_folder();
    for (const auto& id : kItems) store_item(id, media.bytes_of(id));
    write_file(folder() / "index.json", R"({"playlists":{"PL-A":["TR-1","TR-2","PAD-1"],"PL-B":["TR-2","TR-3"]}})");
  };
  const auto work = [&] { return remove_offline_copy(app, session, "PL-A").has_value(); };
  prepare();
  const auto whole = run_forked(work);
  ASSERT_TRUE(whole.finished);
  ASSERT_GE(whole.passed.size(), 5u);

  for (const StopPoint& at : whole.passed) {
    SCOPED_TRACE(describe(at));
    prepare();
    ASSERT_TRUE(run_forked(work, at).stopped);
    for (const auto& id : kItems) {
      if (fs::exists(offline_manifest_path(folder(), id))) {
        EXPECT_TRUE(fs::exists(offline_audio_path(folder(), id))) << id << ": a manifest left without its audio";
      }
    }
    expect_agreement();

    ASSERT_TRUE(remove_offline_copy(app, session, "PL-A")) << "a new removal finishes the work";
    for (const std::string id : {"TR-1", "PAD-1"}) {
      EXPECT_FALSE(fs::exists(offline_manifest_path(folder(), id)) || fs::exists(offline_audio_path(folder(), id)));
    }
    for (const std::string id : {"TR-2", "TR-3"}) EXPECT_TRUE(opens(id) && served(id)) << id;
    EXPECT_FALSE(ready("PL-A"));
    EXPECT_TRUE(ready("PL-B"));
  }
}

}  // namespace
}  // namespace tambolin
