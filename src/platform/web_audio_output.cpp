/*
 * Edits GStreamer's rank list in this process's environment once the type of ALSA's default device
 * is known. The constructor makes sure the variable exists and starts the reader; apply() takes
 * the answer and, for a sound server, merges the ALSA sink into the list. With no reader, no
 * answer or a sink already ranked, the list stays as it was.
 */
#include "platform/web_audio_output.h"

#include <cstdlib>


namespace tambolin {
namespace {

constexpr std::string_view kAlsaSinkFirst = "alsasink:MAX";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Blank text must end here: substr() throws when it starts at npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// GStreamer reads the list as `name:rank` entries separated by commas.
bool ranks_a_sink(std::string_view ranks) {
  // For "vah264dec:MAX, pulsesink:300" the first name does not match, the second is trimmed to
  // "pulsesink" and does. An entry without a colon is judged whole.
  while (!ranks.empty()) {
    const auto comma = ranks.find(',');
    const std::string_view entry = ranks.substr(0, comma);
    if (trimmed(entry.substr(0, entry.find(':'))).ends_with("sink")) return true;
    if (comma == std::string_view::npos) break;
    ranks.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string> ranks_with_alsa_sink_first(std::string_view current) {
  if (ranks_a_sink(current)) return std::nullopt;
  if (trimmed(current).empty()) return std::string(kAlsaSinkFirst);
  // "avdec_aac:NONE" becomes "avdec_aac:NONE,alsasink:MAX", so the user's other ranks stay in
  // force.
  std::string merged(current);
  merged += ',';
  merged += kAlsaSinkFirst;
  return merged;
}

bool plays_through_sound_server(std::string_view pcm_type) {
  return pcm_type == "pulse" || pcm_type == "pipewire";
}

namespace {

void rank_alsa_sink_first_for(std::string_view pcm_type) {
  if (!plays_through_sound_server(pcm_type)) return;
  // This points into the environment itself; the merged list is a string of its own before
  // setenv() overwrites the value.
  const char* current = std::getenv(kGstFeatureRankVariable);
  const auto ranks = ranks_with_alsa_sink_first(current ? current : "");
  if (ranks) ::setenv(kGstFeatureRankVariable, ranks->c_str(), 1);
}

}  // namespace

WebAudioOutputChoice::WebAudioOutputChoice(const std::optional<std::filesystem::path>& reader,
                                           std::chrono::steady_clock::time_point deadline)
    : deadline_(deadline) {
  if (std::getenv(kGstFeatureRankVariable) == nullptr) ::setenv(kGstFeatureRankVariable, "", 0);
  if (reader) pcm_type_.emplace(*reader);
}

WebAudioOutputChoice::~WebAudioOutputChoice() = default;

void WebAudioOutputChoice::apply() {
  if (!pcm_type_) return;
  // No answer in time, or none at all: GStreamer keeps its own choice.
  if (const auto pcm_type = pcm_type_->take(deadline_)) rank_alsa_sink_first_for(*pcm_type);
}

}  // namespace tambolin
