#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_answer.h"

namespace tambolin {

// The sound output of the page's media elements: WebKit's GStreamer player in the web process,
// which inherits this process's environment.
//
// GStreamer picks PulseAudio's sink when a sound server runs. Debian 12's libpulse (16.1) can
// answer a stream time near 2^64 us for a stream corked again moments after it was uncorked;
// the sink's clock then stays there and an element that was just pressed plays in silence for
// seconds (a double press, a stop then a play). GStreamer's ALSA sink, reaching the same sound
// server through the server's own ALSA plugin, clocks by the samples it has written, so that
// time never reaches the player. It is ranked first only where ALSA's default device is such a
// plugin: elsewhere it would open the sound card itself, around the desktop's sound server.

// The environment variable through which GStreamer takes ranks of its elements.
inline constexpr const char* kGstFeatureRankVariable = "GST_PLUGIN_FEATURE_RANK";

// GStreamer's feature ranks with the ALSA sink first, merged into `current` (the user's own
// list, possibly empty); nullopt when `current` already ranks an element named like a sink:
// then the user chose their output, and it stays theirs.
std::optional<std::string> ranks_with_alsa_sink_first(std::string_view current);

// Whether an ALSA default device of plugin type `pcm_type` plays through a sound server.
bool plays_through_sound_server(std::string_view pcm_type);

// Ranks the ALSA sink first in this process's environment when ALSA's default device, as
// `reader` (the program above) reads it, plays through a sound server. Call before WebKit or
// GStreamer start.
void choose_web_audio_output(const std::filesystem::path& reader);

// The same choice in two steps, so that reading ALSA's configuration (its files, and the sound
// server plugin's library that its hooks load: about 11 ms) goes on while the caller does other
// start-up work. The configuration is the user's: it may include a file that never ends (a
// FIFO, /dev/zero), take minutes to parse, or crash ALSA's parser. So it is read by the reader,
// a process of its own, which has 200 ms from construction to answer and is killed past them;
// without an answer in time GStreamer keeps its own choice, and a crash takes only the reader
// down. Call apply() before WebKit starts its web process and while no other thread reads or
// changes the environment. Dropped without apply(), it changes nothing.
class WebAudioOutputChoice {
 public:
  // Without a reader (platform/alsa_reader_path.h) nothing is read, and GStreamer keeps its
  // choice.
  explicit WebAudioOutputChoice(const std::optional<std::filesystem::path>& reader);
  ~WebAudioOutputChoice();
  WebAudioOutputChoice(const WebAudioOutputChoice&) = delete;
  WebAudioOutputChoice& operator=(const WebAudioOutputChoice&) = delete;

  // Waits for the reading, until its time is up at most, and ranks the ALSA sink first if it
  // plays through a sound server. Only the first call does anything.
  void apply();

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::optional<ChildAnswer> pcm_type_;
};

}  // namespace tambolin
