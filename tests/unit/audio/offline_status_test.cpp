/*
 * Checks when a playlist counts as available offline and what removing its copy deletes. The
 * fixture stores four items but no index, and the tests write index.json themselves, so the index,
 * the library in session.home and the files can be made to disagree one at a time.
 * playlist_offline_status has to find all three in agreement before it answers true, while
 * remove_offline_copy drops one entry and deletes the files that no remaining entry lists.
 */
#include "offline_library/offline_status.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "offline_fixture.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

class OfflineStatus : public ::testing::Test, protected testing::OfflineFixture {
 protected:
  OfflineStatus() {
    session.home = testing::home_with({testing::playlist("PL-A", {"A1", "A2"}, {"PAD-1"}),
                                       testing::playlist("PL-B", {"A2", "B1"})},
                                      {"PAD-1"});
    for (const std::string id : {"A1", "A2", "B1", "PAD-1"}) store_item(id, "sound of " + id);
  }

  void index(const std::string& text) { write_file(folder() / "index.json", text); }
  // An error is reported as a test failure before it becomes false; otherwise a status call that
  // failed would satisfy EXPECT_FALSE(status(...)).
  bool status(const std::string& playlist) {
    const auto answer = playlist_offline_status(app, session, playlist);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(false);
  }
};

TEST_F(OfflineStatus, TrueOnlyForACompleteCopyOfTheCurrentPlaylist) {
  EXPECT_FALSE(status("PL-A")) << "no index at all";
  EXPECT_FALSE(fs::exists(folder() / "index.json"));

  index(R"({"playlists":{"PL-A":["PAD-1","A2","A1"]}})");
  EXPECT_TRUE(status("PL-A")) << "order is not compared";
  EXPECT_FALSE(status("PL-B")) << "no entry";
  EXPECT_FALSE(status("X")) << "any id is accepted";

  // The library changed since the download.
  session.home = testing::home_with({testing::playlist("PL-A", {"A1", "A2", "B1"}, {"PAD-1"})}, {"PAD-1"});
  // B1 is stored on disk, so this false comes from comparing lists, not from a missing file: the
  // index has three ids, the playlist now four.
  EXPECT_FALSE(status("PL-A"));
  session.home = testing::home_with({testing::playlist("PL-A", {"A1"}, {"PAD-1"})}, {"PAD-1"});
  EXPECT_FALSE(status("PL-A"));
  session.home = testing::home_with({testing::playlist("PL-A", {"A1", "B1"}, {"PAD-1"})}, {"PAD-1"});
  EXPECT_FALSE(status("PL-A")) << "same count, other item";
  session.home = testing::home_with({}, {});
  EXPECT_FALSE(status("PL-A")) << "playlist gone";

  // A lost or replaced file.
  session.home = testing::home_with({testing::playlist("PL-A", {"A1", "A2"}, {"PAD-1"})}, {"PAD-1"});
  ASSERT_TRUE(status("PL-A"));
  fs::remove(offline_audio_path(folder(), "A2"));
  // A directory at the audio path would pass a bare existence test, so the answer must depend on a
  // real file being there.
  fs::create_directory(offline_audio_path(folder(), "A2"));
  EXPECT_FALSE(status("PL-A"));
}

TEST_F(OfflineStatus, WithoutHomeViewFalseEvenWithoutFolder) {
  // Without a home the answer is false before the folder matters. With a home, even an empty
  // object, the call gets as far as the folder and returns its error.
  session.home.reset();
  EXPECT_EQ(playlist_offline_status(app_without_data_folder(), session, "PL-A"), Result<bool>(false));
  session.home = Json::object();
  EXPECT_EQ(playlist_offline_status(app_without_data_folder(), session, "PL-A").error(),
            "No pudimos abrir la carpeta de la app.");
}

TEST_F(OfflineStatus, RemovalKeepsItemsAnotherDownloadStillLists) {
  index(R"({"playlists":{"PL-A":["A1","A2","PAD-1"],"PL-B":["A2","B1"]}})");
  ASSERT_TRUE(remove_offline_copy(app, session, "PL-A"));
  EXPECT_FALSE(fs::exists(offline_audio_path(folder(), "A1")));
  EXPECT_FALSE(fs::exists(offline_manifest_path(folder(), "A1")));
  EXPECT_FALSE(fs::exists(offline_audio_path(folder(), "PAD-1")));
  EXPECT_TRUE(is_item_downloaded(folder(), "A2", session.key));
  EXPECT_TRUE(is_item_downloaded(folder(), "B1", session.key));
  EXPECT_EQ(read_file(folder() / "index.json"), R"({"playlists":{"PL-B":["A2","B1"]}})");
  EXPECT_FALSE(status("PL-A"));
  EXPECT_TRUE(status("PL-B"));

  // No entry, and files already missing: fine, index rewritten unchanged.
  ASSERT_TRUE(remove_offline_copy(app, session, "PL-A"));
  // GONE has no files, and deleting them must still succeed or the entry could not be removed.
  index(R"({"playlists":{"PL-B":["A2","B1","GONE"]}})");
  ASSERT_TRUE(remove_offline_copy(app, session, "PL-B"));
  EXPECT_EQ(read_file(folder() / "index.json"), R"({"playlists":{}})");
  EXPECT_FALSE(is_item_downloaded(folder(), "B1", session.key));
}

TEST_F(OfflineStatus, RemovalRefusalsTouchNothing) {
  index(R"({"playlists":{"PL-A":["A1"]}})");
  for (const std::string& id : std::vector<std::string>{"P", std::string(161, 'p'), "PL A", "PL.A"}) {
    EXPECT_EQ(remove_offline_copy(app, session, id).error(), "Playlist inválida.") << id;
  }
  // An array where an object belongs is an error for both calls. Reading it as an empty index
  // would make A1 look unlisted.
  index("{\"playlists\":[]}");
  EXPECT_EQ(remove_offline_copy(app, session, "PL-A").error(), "El índice offline está dañado.");
  EXPECT_EQ(playlist_offline_status(app, session, "PL-A").error(), "El índice offline está dañado.");
  EXPECT_TRUE(is_item_downloaded(folder(), "A1", session.key));
}

}  // namespace
}  // namespace tambolin
