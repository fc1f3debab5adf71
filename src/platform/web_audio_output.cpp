#include "platform/web_audio_output.h"

#include <cstdlib>


namespace tambolin {
namespace {

constexpr std::string_view kAlsaSinkFirst = "alsasink:MAX";
// The longest wait for ALSA's configuration, counted from the start of the reading: about 20
// times what a desktop's configuration takes (11-17 ms), small next to the window's start-up.
constexpr std::chrono::milliseconds kReadingLimit{200};

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// GStreamer reads the list as `name:rank` entries separated by commas.
bool ranks_a_sink(std::string_view ranks) {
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
  const char* current = std::getenv(kGstFeatureRankVariable);
  const auto ranks = ranks_with_alsa_sink_first(current ? current : "");
  if (ranks) ::setenv(kGstFeatureRankVariable, ranks->c_str(), 1);
}

}  // namespace

void choose_web_audio_output(const std::filesystem::path& reader) {
  WebAudioOutputChoice choice(reader);
  choice.apply();
}

WebAudioOutputChoice::WebAudioOutputChoice(const std::optional<std::filesystem::path>& reader)
    : deadline_(std::chrono::steady_clock::now() + kReadingLimit) {
  if (reader) pcm_type_.emplace(*reader);
}

WebAudioOutputChoice::~WebAudioOutputChoice() = default;

void WebAudioOutputChoice::apply() {
  // No answer in time, or none at all: GStreamer keeps its own choice.
  if (!pcm_type_) return;
  if (const auto pcm_type = pcm_type_->take(deadline_)) rank_alsa_sink_first_for(*pcm_type);
}

}  // namespace tambolin
