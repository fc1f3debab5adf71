#pragma once
// A source that starts inside an item. WebKit's player asks GStreamer for an accurate seek, and
// the MP3 parser, which knows where frames lie only as far as it has read, reads every byte up to
// the target: a seek far ahead on a slow link waits a minute or more. A source whose first byte
// is a frame near the target plays after the player's usual start-up instead. The page asks for
// one by a share of the item's audio bytes ("?start=<millionths>" on the proxy's URL); the
// proxy finds the item's size and the end of its ID3v2 tag, then the first whole frame from
// that share of the audio bytes on, and serves the rest of the item as a file of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio_serving/proxy_request.h"

namespace tambolin {

// Where a windowed source lies in its item.
struct ItemWindow {
  std::uint64_t start = 0;  // the item's byte that is the source's byte 0
  std::uint64_t size = 0;   // the item's size; the source is size - start bytes long
};

// How many bytes the proxy reads from the rough start to find a frame there: room for three
// frames of the largest kind (MPEG-1 layer II at 384 kbit/s and 32 kHz, 1,729 bytes).
inline constexpr std::size_t kFrameSearchBytes = 8192;

// The length of the ID3v2 tag (header, frames, padding and footer) that the item's first bytes
// begin, 0 when they begin none. Needs the first 10 bytes.
std::uint64_t id3v2_length(std::string_view first_bytes);

// The offset in `bytes` of the first MPEG audio frame header whose next two frames start where
// its length and theirs say, with the same version, layer and sample rate (so that a sync word
// inside audio data is not taken for a frame). When `ends_item`, `bytes` runs to the item's end
// and a chain that reaches it exactly counts as whole.
std::optional<std::size_t> first_frame_at(std::string_view bytes, bool ends_item);

// The offset of the last frame that `first_frame_at` would take at or before `limit`: where a
// share falls inside the item's last frame, no whole frame follows it, and the source begins
// with the frame it falls in.
std::optional<std::size_t> last_frame_at_or_before(std::string_view bytes, std::size_t limit, bool ends_item);

// Where the bytes searched for the window's first frame begin: the rough start, or, when it lies
// within one search's length of the item's end, that many bytes before the end (not before the
// audio), so that the item's last whole frames are among them.
std::uint64_t frame_search_start(std::uint64_t size, std::uint64_t audio_from, std::uint64_t rough);

// The byte `millionths` of the way through the audio bytes, which start after the tag.
std::uint64_t rough_window_start(std::uint64_t size, std::uint64_t audio_from, std::uint32_t millionths);

// The total size in a Content-Range value "bytes A-B/S".
std::optional<std::uint64_t> content_range_total(std::string_view value);

// The Range value to ask the service for what the page asked of the windowed source (no
// Range: all of it), or nullopt when the page's range starts past the source's end.
std::optional<std::string> upstream_range_for(const std::optional<ByteRangeValue>& page, const ItemWindow& window);

// The service's Content-Range "bytes A-B/S" as the page's, counted from the window's start;
// nullopt when it cannot be read or begins before the window.
std::optional<std::string> window_content_range(std::string_view service_value, const ItemWindow& window);

}  // namespace tambolin
