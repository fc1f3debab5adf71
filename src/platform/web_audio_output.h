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

// How long the program waits at most for ALSA's configuration to be read, from the reader's
// start. It is waited for only where the web process must start (the page load), after the
// backend and GTK have started meanwhile, so a reader that answers in time costs the window
// nothing. A desktop's configuration is read in 7-20 ms on a quiet machine, and answered within
// about a second at a load of 50 on 8 cores (README, Performance: the reader of ALSA's
// configuration); only a configuration that never ends meets this bound, and then holds the
// window's start this long at most.
inline constexpr std::chrono::milliseconds kAlsaReaderPatience{4000};

// The choice in two steps, so that reading ALSA's configuration (its files, and the sound
// server plugin's library that its hooks load: about 11 ms on a quiet machine, up to a second
// on a busy one) goes on while the caller does other start-up work. The configuration is the
// user's: it may include a file that never ends (a FIFO, /dev/zero), take minutes to parse, or
// crash ALSA's parser. So it is read by the reader, a process of its own, which is killed when
// it has not answered by the deadline; without an answer in time GStreamer keeps its own
// choice, and a crash takes only the reader down.
class WebAudioOutputChoice {
 public:
  // Starts `reader` (platform/alsa_reader_path.h; without one nothing is read, and GStreamer
  // keeps its choice); apply() waits for its answer until `deadline` at most
  // (time_point::max(): for as long as it takes). Construct it at the program's start, before
  // the program starts threads of its own: an unset GST_PLUGIN_FEATURE_RANK is set empty here
  // (GStreamer reads that as no ranks), so that apply() later only replaces the value of a
  // variable that is there, which glibc does in place, without moving the environment under a
  // thread that reads it. Dropped without apply(), it ranks nothing.
  WebAudioOutputChoice(const std::optional<std::filesystem::path>& reader,
                       std::chrono::steady_clock::time_point deadline);
  ~WebAudioOutputChoice();
  WebAudioOutputChoice(const WebAudioOutputChoice&) = delete;
  WebAudioOutputChoice& operator=(const WebAudioOutputChoice&) = delete;

  // Waits for the reading, until the deadline at most (an answer given before a deadline that
  // has passed meanwhile still counts: on a busy machine this thread may get here late), and
  // ranks the ALSA sink first if ALSA's default device plays through a sound server. Call it before WebKit starts its web process,
  // which inherits this process's environment. Only the first call does anything.
  void apply();

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::optional<ChildAnswer> pcm_type_;
};

}  // namespace tambolin
