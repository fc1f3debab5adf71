/*
 * Passes fuzz input to the audio proxy's parsers and stops the run through require when their
 * answers contradict each other. Results with no property to check are discarded, so for those
 * calls just a crash or a sanitizer report counts. No state is kept between calls.
 */
#include "loopback_readers.h"

#include <optional>

#include "audio_serving/imported_audio_responder.h"
#include "audio_serving/proxy_request.h"
#include "audio_serving/proxy_window.h"
#include "fuzz_input.h"

namespace tambolin::fuzz {

void read_loopback_request_head(std::string_view held) {
  const auto request = check_proxy_request(held, "0123456789abcdef", 49152);
  if (request && request->range) {
    require(is_acceptable_range(*request->range), "a passed request carries an acceptable range");
  }
}

void read_range_value(std::string_view value) {
  const auto range = parse_byte_range(value);
  require(range.has_value() == is_acceptable_range(value), "parsed exactly when acceptable");
  (void)normalize_range_header(value);
  (void)normalize_range_header(std::nullopt);
  const ItemWindow window{.start = 1000, .size = 5000};
  if (const auto upstream = upstream_range_for(range, window)) {
    const auto asked = parse_byte_range(*upstream);
    // A suffix range has no first byte to compare, so suffix is tested before first is
    // dereferenced.
    require(asked && (asked->suffix || *asked->first >= window.start), "a window's range stays in the window");
  }
  // The same text read as the service's Content-Range.
  if (const auto rebased = window_content_range(value, window)) {
    require(window_content_range(*rebased, ItemWindow{.start = 0, .size = 0}) == rebased, "a rebased range reads back");
  }
  (void)content_range_total(value);
}

void read_media_bytes(std::string_view bytes) {
  (void)id3v2_length(bytes);
  for (const bool ends_item : {false, true}) {
    // In a 10-byte input, 6 is the highest offset that passes, since four bytes must follow it.
    if (const auto frame = first_frame_at(bytes, ends_item)) require(*frame + 4 <= bytes.size(), "a frame lies within");
    // Half the input keeps bytes beyond the limit, which the backward search must not answer with.
    const std::size_t limit = bytes.size() / 2;
    if (const auto frame = last_frame_at_or_before(bytes, limit, ends_item)) {
      require(*frame <= limit && *frame + 4 <= bytes.size(), "the last frame lies within and before the limit");
    }
  }
}

}  // namespace tambolin::fuzz
