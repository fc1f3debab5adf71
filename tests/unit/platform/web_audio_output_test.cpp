#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/alsa_default_pcm.h"
#include "platform/web_audio_output.h"

namespace tambolin {
namespace {

TEST(WebAudioOutput, RanksTheAlsaSinkFirstUnlessTheUserRankedASink) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", "alsasink:MAX"},
      {"  ", "alsasink:MAX"},
      {"vah264dec:MAX", "vah264dec:MAX,alsasink:MAX"},
      {"vah264dec:MAX,avdec_mp3:NONE", "vah264dec:MAX,avdec_mp3:NONE,alsasink:MAX"},
      {"sinkhole:1", "sinkhole:1,alsasink:MAX"},
      // The user's own choice of output stays as it is.
      {"pulsesink:MAX", std::nullopt},
      {"alsasink:NONE", std::nullopt},
      {"vah264dec:MAX, jackaudiosink:PRIMARY", std::nullopt},
      {"osssink", std::nullopt},
  };
  for (const auto& [current, expected] : cases) {
    SCOPED_TRACE(current);
    EXPECT_EQ(ranks_with_alsa_sink_first(current), expected);
  }
}

// ALSA's configuration replaced by one file for the test (ALSA_CONFIG_PATH), and the
// environment as it was afterwards.
class AlsaConfigured : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("tambolin-alsa-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    remember("ALSA_CONFIG_PATH");
    remember(kGstFeatureRankVariable);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
    std::filesystem::remove_all(folder_);
  }
  void use_alsa_config(const std::string& text) {
    const auto file = folder_ / "asound.conf";
    std::ofstream(file) << text;
    ::setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
  }
  static std::optional<std::string> ranks() {
    const char* value = std::getenv(kGstFeatureRankVariable);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

 private:
  void remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::filesystem::path folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(AlsaConfigured, ReadsTheDefaultDevicesPluginType) {
  const std::pair<const char*, const char*> cases[] = {
      {"pcm.!default { type pulse }", "pulse"},
      {"pcm.!default { type pipewire playback_node \"-1\" }", "pipewire"},
      {"pcm.default { type hw card 0 }", "hw"},
      // Through a named device, as desktop configurations often say it.
      {"pcm.server { type pulse }\npcm.!default pcm.server", "pulse"},
      {"pcm.other { type hw card 0 }", ""},
      {"pcm.!default { type", ""},
  };
  for (const auto& [config, type] : cases) {
    SCOPED_TRACE(config);
    use_alsa_config(config);
    EXPECT_EQ(alsa_default_pcm_type(), type);
  }
  ::setenv("ALSA_CONFIG_PATH", "/nonexistent/asound.conf", 1);
  EXPECT_EQ(alsa_default_pcm_type(), "");
}

TEST_F(AlsaConfigured, TheAlsaSinkGoesFirstOnlyWhenAlsaPlaysThroughASoundServer) {
  ::unsetenv(kGstFeatureRankVariable);
  use_alsa_config("pcm.!default { type hw card 0 }");
  choose_web_audio_output();
  EXPECT_EQ(ranks(), std::nullopt);

  use_alsa_config("pcm.!default { type pulse }");
  choose_web_audio_output();
  EXPECT_EQ(ranks(), "alsasink:MAX");

  ::setenv(kGstFeatureRankVariable, "vah264dec:MAX", 1);
  choose_web_audio_output();
  EXPECT_EQ(ranks(), "vah264dec:MAX,alsasink:MAX");

  ::setenv(kGstFeatureRankVariable, "pulsesink:MAX", 1);
  use_alsa_config("pcm.!default { type pipewire }");
  choose_web_audio_output();
  EXPECT_EQ(ranks(), "pulsesink:MAX");
}

}  // namespace
}  // namespace tambolin
