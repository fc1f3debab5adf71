#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "support/standalone/generated_library.h"

namespace tambolin::testing {
namespace {

// The benchmarks of the real window remove a playlist's first track and add one the playlist
// lacks: a track held twice, or one missing from the library, would break their presses.
TEST(GeneratedLibrary, EveryPlaylistHoldsOneHundredDistinctTracksOfTheLibrary) {
  for (const int size : {1000, 5000, 20000}) {
    SCOPED_TRACE(size);
    const Json home = generated_home_record("ana@example.com", size);
    std::set<std::string> library;
    for (const Json& track : home["library_tracks"]) library.insert(track["id"].get<std::string>());
    ASSERT_EQ(library.size(), static_cast<std::size_t>(size));

    std::set<std::string> playlist_ids;
    ASSERT_EQ(home["playlists"].size(), 200u);
    for (const Json& playlist : home["playlists"]) {
      playlist_ids.insert(playlist["id"].get<std::string>());
      EXPECT_EQ(playlist["type"], "custom");
      std::set<std::string> held;
      for (const Json& track : playlist["tracks"]) {
        EXPECT_TRUE(library.contains(track["id"].get<std::string>()));
        held.insert(track["id"].get<std::string>());
      }
      EXPECT_EQ(held.size(), 100u) << playlist["id"];
    }
    EXPECT_EQ(playlist_ids.size(), 200u);
  }
  // 1,300 tracks would give some playlist a track twice.
  EXPECT_THROW(generated_home_record("ana@example.com", 1300), std::invalid_argument);
}

}  // namespace
}  // namespace tambolin::testing
