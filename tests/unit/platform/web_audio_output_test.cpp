#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/alsa_reader/alsa_default_pcm.h"
#include "platform/web_audio_output.h"
#include "support/child_processes.h"

namespace tambolin {
namespace {

// The reader of ALSA's configuration that the program starts.
const std::filesystem::path kReader = TAMBOLIN_ALSA_READER;
// A reader that answers is waited for as long as it takes, whatever the machine's load.
constexpr auto kUnbounded = std::chrono::steady_clock::time_point::max();
// What the choice leaves in an unset rank list when it ranks nothing: GStreamer reads it as none.
const std::optional<std::string> kNoRanks = "";

using testing::has_a_child_process;

// The choice made as the program makes it, waiting for the reader as long as it takes.
void choose() {
  WebAudioOutputChoice choice(kReader, kUnbounded);
  choice.apply();
}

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
    remember("HOME");
    remember("XDG_CONFIG_HOME");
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
  // The system's configuration, with `text` as the user's own ~/.asoundrc.
  void use_home_asoundrc(const std::string& text) {
    const auto home = folder_ / "home";
    std::filesystem::create_directories(home);
    std::ofstream(home / ".asoundrc") << text;
    ::unsetenv("ALSA_CONFIG_PATH");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
  }
  const std::filesystem::path& folder() const { return folder_; }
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
  choose();
  EXPECT_EQ(ranks(), kNoRanks);

  use_alsa_config("pcm.!default { type pulse }");
  choose();
  EXPECT_EQ(ranks(), "alsasink:MAX");

  ::setenv(kGstFeatureRankVariable, "vah264dec:MAX", 1);
  choose();
  EXPECT_EQ(ranks(), "vah264dec:MAX,alsasink:MAX");

  ::setenv(kGstFeatureRankVariable, "pulsesink:MAX", 1);
  use_alsa_config("pcm.!default { type pipewire }");
  choose();
  EXPECT_EQ(ranks(), "pulsesink:MAX");
}

TEST_F(AlsaConfigured, TheChoiceReadAsideIsMadeOnlyWhenApplied) {
  ::unsetenv(kGstFeatureRankVariable);
  use_alsa_config("pcm.!default { type pulse }");
  {
    const WebAudioOutputChoice dropped(kReader, kUnbounded);
  }
  EXPECT_EQ(ranks(), kNoRanks);
  EXPECT_FALSE(has_a_child_process());

  WebAudioOutputChoice choice(kReader, kUnbounded);
  EXPECT_EQ(ranks(), kNoRanks);
  choice.apply();
  EXPECT_EQ(ranks(), "alsasink:MAX");
  // A second apply() reads nothing again and ranks nothing twice.
  ::setenv(kGstFeatureRankVariable, "vah264dec:MAX", 1);
  choice.apply();
  EXPECT_EQ(ranks(), "vah264dec:MAX");

  use_alsa_config("pcm.!default { type hw card 0 }");
  ::unsetenv(kGstFeatureRankVariable);
  WebAudioOutputChoice on_hardware(kReader, kUnbounded);
  on_hardware.apply();
  EXPECT_EQ(ranks(), kNoRanks);

  // Without a reader (the program could not find its own path) nothing is read or ranked.
  use_alsa_config("pcm.!default { type pulse }");
  WebAudioOutputChoice without_reader(std::nullopt, kUnbounded);
  without_reader.apply();
  EXPECT_EQ(ranks(), kNoRanks);
  EXPECT_FALSE(has_a_child_process());
}

// The user's configuration may hold a file that never ends, take minutes to parse or crash
// ALSA's parser: start-up goes on without the choice once the deadline has passed, the reader is
// killed and reaped, and the program stays up.
TEST_F(AlsaConfigured, AConfigurationThatDoesNotEndOrCrashesKeepsGStreamersChoice) {
  const auto fifo = folder() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string pulse = "pcm.!default { type pulse }\n";
  std::string definitions = pulse;
  for (int i = 0; i < 80'000; ++i) definitions += "pcm.d" + std::to_string(i) + " { type hw card 0 }\n";
  std::string nested = pulse;
  for (int i = 0; i < 200'000; ++i) nested += "a{";
  nested += std::string(200'000, '}');
  const std::string hook = "@hooks [ { func load files [ \"" + fifo.string() + "\" ] } ]\n";

  struct Case {
    const char* name;
    std::function<void()> configure;
  };
  const Case cases[] = {
      {"ALSA_CONFIG_PATH names a FIFO", [&] { ::setenv("ALSA_CONFIG_PATH", fifo.c_str(), 1); }},
      {"ALSA_CONFIG_PATH names /dev/zero", [] { ::setenv("ALSA_CONFIG_PATH", "/dev/zero", 1); }},
      {"includes a FIFO", [&] { use_alsa_config(pulse + "<" + fifo.string() + ">\n"); }},
      {"a hook loads a FIFO", [&] { use_alsa_config(pulse + hook); }},
      {"~/.asoundrc includes /dev/zero", [&] { use_home_asoundrc(pulse + "</dev/zero>\n"); }},
      {"80,000 definitions", [&] { use_alsa_config(definitions); }},
      {"200,000 nested braces", [&] { use_alsa_config(nested); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv(kGstFeatureRankVariable);
    c.configure();
    // Unbounded, these never end, take minutes or crash the reader; a slow machine only makes
    // them slower, so the short deadline holds at any load.
    WebAudioOutputChoice choice(kReader, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    choice.apply();
    EXPECT_EQ(ranks(), kNoRanks);
    EXPECT_FALSE(has_a_child_process());
  }

  // The user's own ~/.asoundrc read with the system's configuration still gives the choice.
  ::unsetenv(kGstFeatureRankVariable);
  use_home_asoundrc(pulse);
  choose();
  EXPECT_EQ(ranks(), "alsasink:MAX");
}

}  // namespace
}  // namespace tambolin
