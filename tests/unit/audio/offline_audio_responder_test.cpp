#include "audio_serving/offline_audio_responder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "offline_fixture.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

class OfflineResponder : public ::testing::Test, protected testing::OfflineFixture {
 protected:
  OfflineResponder() {
    session.home = testing::home_with({testing::playlist("PL-A", {"TR-1"}, {"PAD-1"}),
                                       testing::playlist("PL-B", {"TR-2"})},
                                      {"PAD-1"});
    source = testing::FakeMediaRoutes::deterministic_bytes("TR-1", 3'000'000);
    store_item("TR-1", source);
    store_item("PAD-1", source.substr(0, 500), "audio/wav");
    write_file(folder() / "index.json", R"({"playlists":{"PL-A":["TR-1","PAD-1"]}})");
  }

  std::optional<AudioResponse> serve(const std::string& id, std::optional<std::string> range) {
    return serve_offline_item(app, session, id, range);
  }

  std::string source;
};

TEST_F(OfflineResponder, RangesAcrossChunksGiveTheSourceBytes) {
  struct Case {
    std::optional<std::string> range;
    std::uint64_t start;
    std::uint64_t end;
  };
  const std::vector<Case> cases{
      {std::nullopt, 0, 1'048'575},
      {"bytes=0-99", 0, 99},
      {"bytes=0-5000000", 0, 1'048'575},
      {"bytes=1048000-", 1'048'000, 2'096'575},
      {"bytes=1048576-", 1'048'576, 2'097'151},
      {"bytes=2999999-", 2'999'999, 2'999'999},
      {"bytes=-500", 2'999'500, 2'999'999},
      {"bytes=-5000000", 0, 1'048'575},
      {"bytes=+5-", 5, 1'048'580},
      {"bytes=2097000-2097200", 2'097'000, 2'097'200},
  };
  for (const auto& c : cases) {
    const auto answer = serve("TR-1", c.range);
    ASSERT_TRUE(answer) << c.range.value_or("<none>");
    EXPECT_EQ(answer->status, 206);
    const std::string content_range =
        "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/3000000";
    EXPECT_EQ(answer->headers, (HeaderList{{"Content-Type", "audio/mpeg"},
                                           {"Content-Range", content_range},
                                           {"Content-Length", std::to_string(c.end - c.start + 1)},
                                           {"Accept-Ranges", "bytes"},
                                           {"Cache-Control", "private, no-store"},
                                           {"Access-Control-Allow-Origin", "*"}}));
    EXPECT_TRUE(answer->body == source.substr(c.start, c.end - c.start + 1)) << content_range;
  }
}

TEST_F(OfflineResponder, UnacceptableRangesGetNoAnswer) {
  for (const std::string range : {"bytes=-0", "bytes=3000000-", "bytes=10-5", "bytes=-", "bytes=5",
                                  "bytes=0-1,5-6", "bytes=0-1-2", "Bytes=0-", "bytes= 0-", ""}) {
    EXPECT_FALSE(serve("TR-1", range)) << range;
  }
}

TEST_F(OfflineResponder, ASmallItemIsStill206) {
  const auto answer = serve("PAD-1", std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 206);
  EXPECT_EQ(answer->headers[0].second, "audio/wav");
  EXPECT_EQ(answer->headers[1].second, "bytes 0-499/500");
  EXPECT_EQ(answer->body, source.substr(0, 500));
}

TEST_F(OfflineResponder, OnlyItemsOfADownloadedPlaylistThatStillHoldsThem) {
  // TR-2 has its files but no downloaded playlist lists it.
  store_item("TR-2", "abc");
  EXPECT_FALSE(serve("TR-2", std::nullopt));

  // Listed by PL-B, which the home view shows holding it: served.
  write_file(folder() / "index.json", R"({"playlists":{"PL-A":["TR-1","PAD-1"],"PL-B":["TR-2","TR-1"]}})");
  EXPECT_TRUE(serve("TR-2", std::nullopt));
  // TR-1 left PL-A in the home view but PL-B's entry still lists it... and PL-B does not hold it.
  session.home = testing::home_with({testing::playlist("PL-A", {}, {"PAD-1"}), testing::playlist("PL-B", {"TR-2"})},
                                    {"PAD-1"});
  EXPECT_FALSE(serve("TR-1", std::nullopt));
  // Held by another downloaded playlist: served through it.
  session.home = testing::home_with({testing::playlist("PL-A", {}, {"PAD-1"}), testing::playlist("PL-B", {"TR-2", "TR-1"})},
                                    {"PAD-1"});
  EXPECT_TRUE(serve("TR-1", std::nullopt));

  SignedInSession no_home = session;
  no_home.home.reset();
  EXPECT_FALSE(serve_offline_item(app, no_home, "TR-1", std::nullopt));
}

TEST_F(OfflineResponder, DamagedOrForeignFilesGetNoAnswer) {
  // Sealed under another key.
  const Key other = key_of(99);
  store_item("TR-1", source, "audio/mpeg", &other);
  EXPECT_FALSE(serve("TR-1", "bytes=0-9"));
  EXPECT_FALSE(serve("TR-1", "bytes=2999990-"));

  // A manifest that lacks the last nonce, and a chunk file cut short: the intact part serves.
  store_item("TR-1", source);
  auto manifest = *parse_manifest(read_file(offline_manifest_path(folder(), "TR-1")));
  manifest.nonces.pop_back();
  write_file(offline_manifest_path(folder(), "TR-1"), manifest_text(manifest));
  EXPECT_TRUE(serve("TR-1", "bytes=0-9"));
  EXPECT_FALSE(serve("TR-1", "bytes=2999990-"));
  store_item("TR-1", source);
  fs::resize_file(offline_audio_path(folder(), "TR-1"), 2 * kStoredChunkSize + 10);
  EXPECT_TRUE(serve("TR-1", "bytes=1048576-1048580"));
  EXPECT_FALSE(serve("TR-1", "bytes=-5"));

  // A zero length, a mime that cannot be a header value, a missing manifest, a damaged index.
  store_item("TR-1", source);
  write_file(offline_manifest_path(folder(), "TR-1"), R"({"length":0,"mime":"audio/mpeg","nonces":[]})");
  EXPECT_FALSE(serve("TR-1", std::nullopt));
  store_item("TR-1", source, "audio/mpeg\n");
  EXPECT_FALSE(serve("TR-1", std::nullopt));
  fs::remove(offline_manifest_path(folder(), "TR-1"));
  EXPECT_FALSE(serve("TR-1", std::nullopt));
  write_file(folder() / "index.json", "{");
  EXPECT_FALSE(serve("PAD-1", std::nullopt));
}

TEST_F(OfflineResponder, WhatIsKeptOpenNeverHidesAChangeOfTheFiles) {
  ASSERT_TRUE(serve("TR-1", "bytes=0-9"));

  // A new download puts new files in place by renames, as the download does.
  const std::string other = testing::FakeMediaRoutes::deterministic_bytes("TR-1-new", 2'000'000);
  const fs::path staging = folder() / "staging";
  fs::create_directory(staging);
  fs::rename(offline_audio_path(folder(), "PAD-1"), staging / "pad.enc");
  fs::rename(offline_manifest_path(folder(), "PAD-1"), staging / "pad.json");
  store_item("PAD-1", other);
  fs::rename(offline_audio_path(folder(), "PAD-1"), staging / "new.enc");
  fs::rename(offline_manifest_path(folder(), "PAD-1"), staging / "new.json");
  fs::rename(staging / "pad.enc", offline_audio_path(folder(), "PAD-1"));
  fs::rename(staging / "pad.json", offline_manifest_path(folder(), "PAD-1"));
  fs::rename(staging / "new.enc", offline_audio_path(folder(), "TR-1"));
  fs::rename(staging / "new.json", offline_manifest_path(folder(), "TR-1"));
  const auto renewed = serve("TR-1", "bytes=1999990-");
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->headers[1].second, "bytes 1999990-1999999/2000000");
  EXPECT_EQ(renewed->body, other.substr(1'999'990));

  // The removal deletes the files, or the playlist leaves the index: refused at once.
  fs::remove(offline_audio_path(folder(), "TR-1"));
  EXPECT_FALSE(serve("TR-1", "bytes=0-9"));
  store_item("TR-1", source);
  ASSERT_TRUE(serve("TR-1", "bytes=0-9"));
  write_file(folder() / "index.json", R"({"playlists":{"PL-A":["PAD-1"]}})");
  EXPECT_FALSE(serve("TR-1", "bytes=0-9"));
}

TEST_F(OfflineResponder, ChangesInPlaceAreSeenAlsoOnceTheRecordsAreOld) {
  // Records are trusted by their file times only once those are a few seconds old, so the
  // test waits until they are.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  ASSERT_TRUE(serve("TR-1", "bytes=0-9"));
  ASSERT_TRUE(serve("TR-1", "bytes=0-9"));

  // Rewritten in place, same size: another type, then the track no longer listed.
  std::string manifest = read_file(offline_manifest_path(folder(), "TR-1"));
  manifest.replace(manifest.find("audio/mpeg"), 10, "audio/mpex");
  write_file(offline_manifest_path(folder(), "TR-1"), manifest);
  const auto retyped = serve("TR-1", "bytes=0-9");
  ASSERT_TRUE(retyped);
  EXPECT_EQ(retyped->headers[0].second, "audio/mpex");
  write_file(folder() / "index.json", R"({"playlists":{"PL-A":["TR-X","PAD-1"]}})");
  EXPECT_FALSE(serve("TR-1", "bytes=0-9"));
}

TEST_F(OfflineResponder, ForWhoeverIsSignedInNow) {
  Session signed_in;
  (*lock_session(signed_in)).signed_in() = session;
  const auto answer = serve_offline_item(app, signed_in, "TR-1", std::string("bytes=5-9"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, source.substr(5, 5));

  // The home view is read at the request: the track left the playlist.
  SignedInSession changed = session;
  changed.home = testing::home_with({testing::playlist("PL-A", {}, {"PAD-1"})}, {"PAD-1"});
  (*lock_session(signed_in)).signed_in() = changed;
  EXPECT_FALSE(serve_offline_item(app, signed_in, "TR-1", std::nullopt));
  EXPECT_TRUE(serve_offline_item(app, signed_in, "PAD-1", std::nullopt));

  // Another key, or nobody, signed in.
  changed = session;
  changed.key = key_of(42);
  (*lock_session(signed_in)).signed_in() = changed;
  EXPECT_FALSE(serve_offline_item(app, signed_in, "TR-1", std::nullopt));
  (*lock_session(signed_in)).signed_in().reset();
  EXPECT_FALSE(serve_offline_item(app, signed_in, "TR-1", std::nullopt));
}

}  // namespace
}  // namespace tambolin
