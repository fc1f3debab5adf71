#pragma once
// Where the program finds the small program that reads ALSA's configuration for it
// (platform/alsa_reader/, started by web_audio_output.h).
#include <filesystem>
#include <optional>

namespace tambolin {

inline constexpr const char* kAlsaReaderName = "tambolin-alsa-default-pcm";

// The reader for the program at `program`, the program's own absolute path (as /proc/self/exe
// names it): beside it in the build, else in `helpers_from_program`, relative to the program's
// folder, once installed. nullopt when `program` is not an absolute path (empty where /proc
// could not be read): a reader looked for from there would be looked for in the working folder,
// where anyone may have put a program of that name. Without a reader GStreamer keeps its choice.
std::optional<std::filesystem::path> alsa_reader_path(const std::filesystem::path& program,
                                                      const std::filesystem::path& helpers_from_program);

}  // namespace tambolin
