#include <gtest/gtest.h>

#include <string>

#include "audio_serving/proxy_window.h"

namespace tambolin {
namespace {

// One MPEG-1 layer III frame at 320 kbit/s and 44.1 kHz: 1,044 bytes, 1,045 with padding.
// Its body repeats `fill`.
std::string frame(bool padded, char fill = '\0') {
  std::string bytes = {'\xFF', '\xFB', padded ? '\xE2' : '\xE0', '\x44'};
  bytes.resize(padded ? 1045 : 1044, fill);
  return bytes;
}

std::string frames(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += frame(i % 3 == 1);
  return bytes;
}

TEST(ProxyWindow, ReadsTheLengthOfAnId3v2Tag) {
  const std::string header = std::string("ID3\x04\x00\x00", 6);
  EXPECT_EQ(id3v2_length(header + std::string("\x00\x00\x02\x01", 4)), 10u + 257u);
  // A footer adds 10 bytes.
  EXPECT_EQ(id3v2_length(std::string("ID3\x04\x00\x10\x00\x00\x00\x05", 10)), 25u);
  EXPECT_EQ(id3v2_length(std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10)), 10u + 0x0FFFFFFFu);
  // No tag: other bytes, too few of them, a size that is not synchsafe, a version of 0xFF.
  EXPECT_EQ(id3v2_length(frame(false)), 0u);
  EXPECT_EQ(id3v2_length("ID3\x04"), 0u);
  EXPECT_EQ(id3v2_length(header + std::string("\x00\x00\x80\x00", 4)), 0u);
  EXPECT_EQ(id3v2_length(std::string("ID3\xFF\x00\x00\x00\x00\x00\x01", 10)), 0u);
}

TEST(ProxyWindow, FindsTheFirstFrameWhoseNextTwoFollowIt) {
  const std::string stream = frames(6);
  // Inside a frame: the next frame's start.
  EXPECT_EQ(first_frame_at(stream.substr(500), false), 1044u - 500u);
  EXPECT_EQ(first_frame_at(stream, false), 0u);

  // A sync word inside audio data is not a frame when no frame follows where it says.
  const std::string stray = std::string("\xFF\xFB\xE0\x44", 4) + std::string(100, '\x11') + stream;
  EXPECT_EQ(first_frame_at(stray, false), 104u);
  // Headers that can be no frame: free format, bitrate 15, a reserved rate, version or layer.
  for (const std::string& bad : {std::string("\xFF\xFB\x00\x44", 4), std::string("\xFF\xFB\xF0\x44", 4),
                                std::string("\xFF\xFB\xEC\x44", 4), std::string("\xFF\xEB\xE0\x44", 4),
                                std::string("\xFF\xF9\xE0\x44", 4), std::string("\xFF\xFB\xE0\x46", 4)}) {
    EXPECT_EQ(first_frame_at(bad + std::string(1040, '\0') + stream, false), 1044u) << bad;
  }
  // A frame of another sample rate, or cut short, breaks the chain.
  std::string other_rate = frame(false);
  other_rate[2] = '\xE4';  // 48 kHz: 960 bytes
  other_rate.resize(960);
  EXPECT_EQ(first_frame_at(frame(false) + other_rate + stream, false), 1044u + 960u);
  EXPECT_FALSE(first_frame_at(stream.substr(0, 2 * 1044 + 2), false));

  // At the item's end, a chain that ends with it exactly counts.
  EXPECT_EQ(first_frame_at(stream.substr(300, 1044 + 1045 - 300), true), 1044u - 300u);
  EXPECT_FALSE(first_frame_at(stream.substr(300, 1044 + 1045 - 301), true));
  EXPECT_FALSE(first_frame_at(std::string(3000, '\0'), true));
}

TEST(ProxyWindow, FindsTheLastWholeFrameAtOrBeforeAnOffset) {
  const std::string stream = frames(4);  // frames at 0, 1044, 2089 and 3133; 4177 bytes
  // At the item's end the last frame counts whole; inside it, it is the one found.
  EXPECT_EQ(last_frame_at_or_before(stream, 4000, true), 3133u);
  EXPECT_EQ(last_frame_at_or_before(stream, 3133, true), 3133u);
  EXPECT_EQ(last_frame_at_or_before(stream, 3132, true), 2089u);
  EXPECT_EQ(last_frame_at_or_before("xx" + stream, 5, true), 2u);
  // Not at the end, the last frames have no two whole frames after them.
  EXPECT_EQ(last_frame_at_or_before(stream, 4000, false), 1044u);
  EXPECT_FALSE(last_frame_at_or_before(stream.substr(1), 1000, true));
  EXPECT_FALSE(last_frame_at_or_before(std::string(3000, '\0'), 2999, true));
}

TEST(ProxyWindow, SearchesTheItemsLastBytesForAShareNearItsEnd) {
  // Far from the end: from the rough start. Near it: one search's length before the end, never
  // before the audio, never after the rough start.
  EXPECT_EQ(frame_search_start(100'000, 100, 50'000), 50'000u);
  EXPECT_EQ(frame_search_start(100'000, 100, 100'000 - kFrameSearchBytes), 100'000u - kFrameSearchBytes);
  EXPECT_EQ(frame_search_start(100'000, 100, 99'999), 100'000u - kFrameSearchBytes);
  EXPECT_EQ(frame_search_start(5'000, 100, 4'999), 100u);
  EXPECT_EQ(frame_search_start(5'000, 0, 10), 0u);
  EXPECT_EQ(frame_search_start(5'000, 4'000, 4'500), 4'000u);
}

TEST(ProxyWindow, FindsFramesOfOtherVersionsAndLayers) {
  // MPEG-2 layer III at 160 kbit/s and 24 kHz: 72 * 160000 / 24000 = 480 bytes.
  const std::string mpeg2 = std::string("\xFF\xF3\xE4\x44", 4) + std::string(476, '\0');
  EXPECT_EQ(first_frame_at("xx" + mpeg2 + mpeg2 + mpeg2, false), 2u);
  // MPEG-1 layer II at 384 kbit/s and 32 kHz: 144 * 384000 / 32000 = 1,728 bytes.
  const std::string layer2 = std::string("\xFF\xFD\xE8\x44", 4) + std::string(1724, '\0');
  EXPECT_EQ(first_frame_at(layer2 + layer2 + layer2, false), 0u);
  // MPEG-1 layer I at 448 kbit/s and 48 kHz: (12 * 448000 / 48000) * 4 = 448 bytes.
  const std::string layer1 = std::string("\xFF\xFF\xE4\x44", 4) + std::string(444, '\0');
  EXPECT_EQ(first_frame_at(layer1 + layer1 + layer1, false), 0u);
}

TEST(ProxyWindow, PlacesTheRoughStartInTheAudioBytes) {
  EXPECT_EQ(rough_window_start(1'000'010, 10, 0), 10u);
  EXPECT_EQ(rough_window_start(1'000'010, 10, 500'000), 500'010u);
  EXPECT_EQ(rough_window_start(1'000'010, 10, 999'999), 1'000'009u);
  EXPECT_EQ(rough_window_start(9'728'000, 0, 250'000), 2'432'000u);
  // No overflow for the largest sizes.
  EXPECT_EQ(rough_window_start(UINT64_MAX, 0, 500'000), UINT64_MAX / 2);
  // A tag as long as the item leaves no audio.
  EXPECT_EQ(rough_window_start(100, 100, 500'000), 100u);
}

TEST(ProxyWindow, AsksTheServiceForThePagesRangeOfTheWindow) {
  const ItemWindow window{.start = 1000, .size = 5000};  // a source of 4,000 bytes
  struct Case {
    std::optional<ByteRangeValue> page;
    std::optional<std::string> upstream;
  };
  const Case cases[] = {
      {std::nullopt, "bytes=1000-"},
      {ByteRangeValue{.first = 0, .last = std::nullopt, .suffix = std::nullopt}, "bytes=1000-"},
      {ByteRangeValue{.first = 10, .last = 19, .suffix = std::nullopt}, "bytes=1010-1019"},
      {ByteRangeValue{.first = 3999, .last = std::nullopt, .suffix = std::nullopt}, "bytes=4999-"},
      // An end past the source's is its end.
      {ByteRangeValue{.first = 10, .last = 4000, .suffix = std::nullopt}, "bytes=1010-"},
      {ByteRangeValue{.first = std::nullopt, .last = std::nullopt, .suffix = 100}, "bytes=-100"},
      {ByteRangeValue{.first = std::nullopt, .last = std::nullopt, .suffix = 9000}, "bytes=-4000"},
      // Past the source's end.
      {ByteRangeValue{.first = 4000, .last = std::nullopt, .suffix = std::nullopt}, std::nullopt},
      {ByteRangeValue{.first = UINT64_MAX, .last = std::nullopt, .suffix = std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(upstream_range_for(c.page, window), c.upstream);
}

TEST(ProxyWindow, CountsTheServicesRangeFromTheWindowsStart) {
  const ItemWindow window{.start = 1000, .size = 5000};
  EXPECT_EQ(window_content_range("bytes 1000-4999/5000", window), "bytes 0-3999/4000");
  EXPECT_EQ(window_content_range("bytes 1010-1019/5000", window), "bytes 10-19/4000");
  EXPECT_EQ(window_content_range("bytes 1010-1019/*", window), "bytes 10-19/*");
  for (const char* refused : {"bytes 999-4999/5000", "bytes 1000-4999/4999", "bytes 20-10/5000", "bytes */5000",
                              "items 1000-4999/5000", "bytes 1000-4999", "bytes x-4999/5000", ""}) {
    EXPECT_FALSE(window_content_range(refused, window)) << refused;
  }
  EXPECT_EQ(content_range_total("bytes 0-9/9728000"), 9'728'000u);
  EXPECT_FALSE(content_range_total("bytes 0-9/*"));
}

}  // namespace
}  // namespace tambolin
