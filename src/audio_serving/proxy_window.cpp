/*
 * Does the byte arithmetic behind a source that starts inside an item, with no I/O and no state
 * kept between calls. The results build on each other: the tag length gives the start of the
 * audio, from which come the rough start and then the place to search. The frame finders read MPEG
 * headers in the bytes from there and follow each frame's length to the next. The frame chosen
 * fixes the window, by which byte ranges are shifted up on the way to the service and down on the
 * way back.
 */
#include "audio_serving/proxy_window.h"

#include <algorithm>
#include <array>

namespace tambolin {
namespace {

// The three codes stay as they stand in the header, since a chain only compares them between
// frames; the length is worked out from them.
struct FrameHeader {
  unsigned version = 0;      // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  unsigned layer = 0;        // 1 layer III, 2 layer II, 3 layer I
  unsigned sample_rate = 0;  // its index
  std::size_t length = 0;    // the whole frame's bytes
};

// Kilobits per second by bitrate index 1 to 14, for MPEG-1 layers I, II, III and MPEG-2 and
// 2.5 layer I, then layers II and III.
constexpr std::array<std::array<unsigned, 14>, 5> kBitrates{{
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};
constexpr std::array<unsigned, 3> kMpeg1Rates{44100, 48000, 32000};

// The header at `at`, when the four bytes there are one (free-format frames, whose length the
// header does not say, are not taken).
std::optional<FrameHeader> header_at(std::string_view bytes, std::size_t at) {
  // Also turns down an `at` beyond the end, which happens when a frame's length leads past the
  // bytes at hand.
  if (at + 4 > bytes.size()) return std::nullopt;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return std::nullopt;
  FrameHeader header;
  header.version = (b(1) >> 3) & 3;
  header.layer = (b(1) >> 1) & 3;
  const unsigned bitrate_index = b(2) >> 4;
  header.sample_rate = (b(2) >> 2) & 3;
  const unsigned padding = (b(2) >> 1) & 1;
  // Turns down reserved codes and, with them, every value that would break the arithmetic below:
  // the bitrate index stays within 1 to 14 and the rate index within 0 to 2.
  if (header.version == 1 || header.layer == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      header.sample_rate == 3 || (b(3) & 3) == 2) {
    return std::nullopt;
  }
  const bool mpeg1 = header.version == 3;
  // Layer codes run backwards, so MPEG-1 layers I, II and III (3, 2, 1) give rows 0, 1 and 2.
  const std::size_t table = mpeg1 ? 3 - header.layer : (header.layer == 3 ? 3 : 4);
  const unsigned bitrate = kBitrates[table][bitrate_index - 1] * 1000;
  // MPEG-2 halves MPEG-1's sample rates and MPEG-2.5 quarters them.
  const unsigned rate = kMpeg1Rates[header.sample_rate] >> (mpeg1 ? 0 : (header.version == 2 ? 1 : 2));
  if (header.layer == 3) {
    // The division must round down before the slots become bytes: 384 kbit/s at 44,100 Hz gives
    // 104 slots, so 416 bytes, or 420 with padding.
    header.length = (12 * bitrate / rate + padding) * 4;  // layer I: slots of 4 bytes
  } else {
    // Layer III frames of MPEG-2 and 2.5 hold half the samples of MPEG-1's.
    const unsigned per_frame = header.layer == 1 && !mpeg1 ? 72 : 144;
    // MPEG-1 layer III at 128 kbit/s and 44,100 Hz: 144 * 128000 / 44100 rounds down to 417 bytes,
    // 418 with padding.
    header.length = per_frame * bitrate / rate + padding;
  }
  return header;
}

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;  // nullopt for "*"
};

std::optional<std::uint64_t> decimal(std::string_view text) {
  // Any number of 19 digits fits in 64 bits, so the loop cannot overflow; one of 20 digits might
  // not.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  const auto first = decimal(value.substr(0, dash));
  const auto last = decimal(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  const std::string_view total_text = value.substr(slash + 1);
  ContentRange range{.first = *first, .last = *last, .total = std::nullopt};
  if (total_text != "*") {
    range.total = decimal(total_text);
    // `last` is inclusive, so a total must be greater. Callers rely on this order when they
    // subtract from the total.
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

}  // namespace

std::uint64_t id3v2_length(std::string_view first_bytes) {
  if (first_bytes.size() < 10 || !first_bytes.starts_with("ID3")) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(first_bytes[i]); };
  if (b(3) == 0xFF || b(4) == 0xFF) return 0;
  std::uint64_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if (b(i) & 0x80) return 0;  // not a synchsafe size: no tag after all
    // Seven bits a byte: 00 00 02 01 is 2 * 128 + 1 = 257, which makes a tag of 267 bytes without
    // a footer.
    size = (size << 7) | b(i);
  }
  const std::uint64_t footer = (b(5) & 0x10) != 0 ? 10 : 0;
  return 10 + size + footer;
}

// Tries every offset in turn. With frames of 417 bytes from offset 0, headers are needed at 0, 417
// and 834, so 838 bytes are enough: the third frame's body need not be there.
std::optional<std::size_t> first_frame_at(std::string_view bytes, bool ends_item) {
  constexpr int kChain = 3;
  for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
    const auto first = header_at(bytes, at);
    if (!first) continue;
    std::size_t end = at + first->length;
    bool whole = true;
    for (int frame = 1; frame < kChain; ++frame) {
      // Tested before the next header is read, so even a single last frame passes.
      if (ends_item && end == bytes.size()) break;  // the item ends with a whole frame
      const auto next = header_at(bytes, end);
      // Bitrate and padding may differ from frame to frame, as in variable bitrate files, so
      // lengths are not compared.
      if (!next || next->version != first->version || next->layer != first->layer ||
          next->sample_rate != first->sample_rate) {
        whole = false;
        break;
      }
      end += next->length;
    }
    if (whole) return at;
  }
  return std::nullopt;
}

// Repeats the forward search one byte past each find. If three frames of 417 bytes fill `bytes` to
// the item's end, a limit of 500 gives 417: the frame at 834 is past it.
std::optional<std::size_t> last_frame_at_or_before(std::string_view bytes, std::size_t limit, bool ends_item) {
  std::optional<std::size_t> last;
  std::size_t from = 0;
  while (from < bytes.size()) {
    const auto found = first_frame_at(bytes.substr(from), ends_item);
    if (!found || from + *found > limit) break;
    last = from + *found;
    from = *last + 1;
  }
  return last;
}

std::uint64_t frame_search_start(std::uint64_t size, std::uint64_t audio_from, std::uint64_t rough) {
  // Needs `rough` to be at most `size`, or the subtraction wraps. For a size of 100,000, audio
  // from 1,000 and a rough start of 95,000, only 5,000 bytes are left, so the search begins at
  // 91,808.
  if (size - rough >= kFrameSearchBytes) return rough;
  const std::uint64_t tail = size > kFrameSearchBytes ? size - kFrameSearchBytes : 0;
  return std::min(rough, std::max(audio_from, tail));
}

std::uint64_t rough_window_start(std::uint64_t size, std::uint64_t audio_from, std::uint32_t millionths) {
  if (audio_from >= size) return size;
  const std::uint64_t audio = size - audio_from;
  // Split so that nothing overflows 64 bits for any size.
  const std::uint64_t whole = audio / kWindowStartScale;
  // The remainder is scaled apart and added back, so the result is the same as from one
  // rounded-down division of the full product.
  const std::uint64_t rest = audio % kWindowStartScale;
  return audio_from + whole * millionths + rest * millionths / kWindowStartScale;
}

// A readable value with "*" for its total gives nullopt too.
std::optional<std::uint64_t> content_range_total(std::string_view value) {
  const auto range = parse_content_range(value);
  return range ? range->total : std::nullopt;
}

// For a window from 1,000 in an item of 5,000 bytes, the page's 100 to 199 becomes
// "bytes=1100-1199".
std::optional<std::string> upstream_range_for(const std::optional<ByteRangeValue>& page, const ItemWindow& window) {
  const std::uint64_t length = window.size > window.start ? window.size - window.start : 0;
  if (!page) return "bytes=" + std::to_string(window.start) + "-";
  // A suffix counts from the end, which item and source share, so it needs no shift, only a cap
  // that keeps it from reaching back before the window.
  if (page->suffix) return "bytes=-" + std::to_string(std::min(*page->suffix, length));
  if (!page->first || *page->first >= length) return std::nullopt;
  std::string value = "bytes=" + std::to_string(window.start + *page->first) + "-";
  // A last byte at or past the source's end is left out, and the range stays open to the item's
  // end.
  if (page->last && *page->last < length) value += std::to_string(window.start + *page->last);
  return value;
}

// The way back: with the window at 1,000, "bytes 1100-1199/5000" becomes "bytes 100-199/4000".
// Since first, last and total are in rising order, the check on `first` keeps all three
// subtractions from wrapping.
std::optional<std::string> window_content_range(std::string_view service_value, const ItemWindow& window) {
  const auto range = parse_content_range(service_value);
  if (!range || range->first < window.start) return std::nullopt;
  std::string value = "bytes " + std::to_string(range->first - window.start) + "-" +
                      std::to_string(range->last - window.start) + "/";
  value += range->total ? std::to_string(*range->total - window.start) : "*";
  return value;
}

}  // namespace tambolin
