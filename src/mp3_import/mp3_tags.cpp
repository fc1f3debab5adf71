/*
 * Opens an MP3 file with TagLib, once per call, to take its ID3v2 texts or its playing time, and
 * answers with empty values instead of an error when the file or tag is unusable.
 */
#include "mp3_import/mp3_tags.h"

#include <taglib/audioproperties.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/textidentificationframe.h>

namespace tambolin {
namespace {

std::optional<std::string> first_frame_text(TagLib::ID3v2::Tag& tag, const char* frame_id) {
  const auto& frames = tag.frameListMap();
  const auto found = frames.find(frame_id);
  if (found == frames.end() || found->second.isEmpty()) return std::nullopt;
  // Only the first frame of the id counts, and only when it is a text frame.
  const auto* text_frame =
      dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(found->second.front());
  if (text_frame == nullptr) return std::nullopt;
  const TagLib::StringList values = text_frame->fieldList();
  if (values.isEmpty()) return std::nullopt;
  // True asks for UTF-8, so accented text survives; the values "A" and "B" give "A / B".
  return values.toString(" / ").to8Bit(true);
}

}  // namespace

Id3v2Texts read_id3v2_texts(const std::filesystem::path& file) {
  // False leaves the audio properties unread, since the tag is all that is needed here.
  TagLib::MPEG::File mpeg(file.c_str(), false);
  if (!mpeg.isValid() || !mpeg.hasID3v2Tag()) return {};
  TagLib::ID3v2::Tag* tag = mpeg.ID3v2Tag(false);
  if (tag == nullptr) return {};
  return Id3v2Texts{first_frame_text(*tag, "TIT2"), first_frame_text(*tag, "TPE1")};
}

std::optional<double> read_mp3_duration(const std::filesystem::path& file) {
  TagLib::MPEG::File mpeg(file.c_str(), true, TagLib::AudioProperties::Accurate);
  if (!mpeg.isValid()) return std::nullopt;
  const TagLib::MPEG::Properties* properties = mpeg.audioProperties();
  if (properties == nullptr) return std::nullopt;
  const int milliseconds = properties->lengthInMilliseconds();
  // Zero or less is no usable time, so it is reported as unknown; 1500 ms gives 1.5.
  if (milliseconds <= 0) return std::nullopt;
  return static_cast<double>(milliseconds) / 1000.0;
}

}  // namespace tambolin
