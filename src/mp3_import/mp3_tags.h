#pragma once
// What the import reads from an MP3 file with TagLib: the ID3v2 title and artist, and the
// playing time.
#include <filesystem>
#include <optional>
#include <string>

namespace tambolin {

struct Id3v2Texts {
  std::optional<std::string> title;   // the first "TIT2" frame, when it holds text
  std::optional<std::string> artist;  // the first "TPE1" frame, when it holds text
};

// A file without a tag, or with one that cannot be read, gives no texts; never a failure.
// Several values of one frame are joined with " / ".
Id3v2Texts read_id3v2_texts(const std::filesystem::path& file);

// The playing time in seconds, with its fraction; nullopt when no MPEG audio is found.
std::optional<double> read_mp3_duration(const std::filesystem::path& file);

}  // namespace tambolin
