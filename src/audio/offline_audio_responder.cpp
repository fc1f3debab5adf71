/*
 * Answers a request for a downloaded item by decrypting just the chunks that cover the requested
 * bytes. serve_offline_item first checks the folder's index against the session's home view, then
 * takes length, MIME type and nonces from the manifest, settles the range and decrypts it into
 * memory. Each step needs the result of the one before, and a failure in any of them gives
 * nullopt, so a partly filled body is never returned.
 */
#include "audio/offline_audio_responder.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>

#include "audio/account_folders.h"
#include "audio/decimal_text.h"
#include "audio/offline_item_set.h"
#include "audio/offline_library_files.h"
#include "platform/private_files.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

// requested_range yields start <= end < length for a non-empty item, and decrypt_range's unsigned
// subtractions depend on that.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};

// The single range a request may ask for, capped to one chunk's worth of bytes. Anything this
// does not accept is refused, never answered 416.
std::optional<ByteRange> requested_range(const std::optional<std::string>& value, std::uint64_t length) {
  // A request without a range counts as "bytes=0-", so it gets the first chunk's worth and not the
  // whole item.
  std::string_view text = value ? std::string_view(*value) : std::string_view("bytes=0-");
  constexpr std::string_view kPrefix = "bytes=";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = text.substr(0, dash);
  const std::string_view last = text.substr(dash + 1);

  ByteRange range;
  if (first.empty()) {
    const auto suffix = parse_decimal_u64(last);
    if (!suffix || *suffix == 0) return std::nullopt;
    // A suffix counts from the end: for length 1000, "bytes=-200" gives 800 to 999. A suffix
    // longer than the item starts at 0, since the subtraction would wrap.
    range.start = *suffix > length ? 0 : length - *suffix;
    range.end = length - 1;
  } else {
    const auto start = parse_decimal_u64(first);
    if (!start || *start >= length) return std::nullopt;
    range.start = *start;
    range.end = length - 1;
    if (!last.empty()) {
      const auto end = parse_decimal_u64(last);
      if (!end || *end < *start) return std::nullopt;
      // An end past the item is shortened, not refused: "bytes=900-5000" of 1000 bytes becomes 900
      // to 999.
      range.end = std::min(*end, length - 1);
    }
  }
  constexpr std::uint64_t kMaximum = std::numeric_limits<std::uint64_t>::max();
  // Compared before adding, so that a start near the 64-bit maximum cannot wrap the cap round to a
  // small number.
  const std::uint64_t cap = range.start > kMaximum - (kAudioChunkSize - 1)
                                ? kMaximum
                                : range.start + (kAudioChunkSize - 1);
  range.end = std::min(range.end, cap);
  return range;
}

// Whether a downloaded playlist lists the item and, as the current home view shows it, still
// holds it.
bool still_belongs_to_a_download(const OfflineIndex& index, const Json& home, std::string_view item_id) {
  for (const auto& [playlist_id, items] : index.playlists) {
    if (std::ranges::find(items, item_id) == items.end()) continue;
    const auto current = collect_offline_items(home, playlist_id);
    // A playlist that has since dropped the item does not settle the answer; a later one may still
    // hold it.
    if (current && std::ranges::find(*current, item_id) != current->end()) return true;
  }
  return false;
}

// A header value that can go out as it is: no control character other than tab.
bool is_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

// Appends the plaintext of [range.start, range.end] from the chunks that cover it.
bool decrypt_range(std::ifstream& file, const Key& key, const Manifest& manifest, const ByteRange& range,
                   std::string& body) {
  // The end is inclusive, hence <=. As the range is at most one chunk long, it touches two chunks
  // at most.
  for (std::uint64_t i = range.start / kAudioChunkSize; i <= range.end / kAudioChunkSize; ++i) {
    const std::uint64_t chunk_start = i * kAudioChunkSize;
    // The last chunk may be shorter than the others.
    const std::uint64_t plain_size = std::min(manifest.length - chunk_start, kAudioChunkSize);
    // Chunks in the file lie kStoredChunkSize apart, while positions in the range count plaintext
    // bytes, so the two offsets differ.
    file.seekg(static_cast<std::streamoff>(i * kStoredChunkSize));
    if (!file) return false;
    Bytes sealed(static_cast<std::size_t>(plain_size + kGcmTagSize));
    file.read(reinterpret_cast<char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    if (!file || static_cast<std::size_t>(file.gcount()) != sealed.size()) return false;
    if (i >= manifest.nonces.size()) return false;
    // The tag covers the whole chunk, so all of it is read and decrypted even when a single byte
    // is wanted.
    const auto plain = gcm_decrypt(key, manifest.nonces[static_cast<std::size_t>(i)], sealed);
    if (!plain) return false;
    const std::uint64_t from = range.start > chunk_start ? range.start - chunk_start : 0;
    // One past the last wanted byte within this chunk. With chunk size C and the range C-1 to C,
    // chunk 0 gives its last byte (from C-1 to C) and chunk 1 its first (from 0 to 1).
    const std::uint64_t to = std::min(range.end - chunk_start + 1, plain_size);
    body.append(reinterpret_cast<const char*>(plain->data() + from), static_cast<std::size_t>(to - from));
  }
  return true;
}

}  // namespace

std::optional<AudioResponse> serve_offline_item(const AppHandle& app, const SignedInSession& session,
                                                std::string_view item_id,
                                                const std::optional<std::string>& range_value) {
  if (!session.home) return std::nullopt;
  const auto folder = offline_folder(app, session.email);
  if (!folder) return std::nullopt;
  const auto index = read_offline_index(*folder);
  if (!index) return std::nullopt;
  if (!still_belongs_to_a_download(*index, *session.home, item_id)) return std::nullopt;

  const auto manifest_bytes = read_whole_file(offline_manifest_path(*folder, item_id));
  if (!manifest_bytes) return std::nullopt;
  const auto manifest = parse_manifest(to_string(*manifest_bytes));
  // An empty item has no last byte: length - 1 in requested_range would wrap.
  if (!manifest || manifest->length == 0) return std::nullopt;

  const auto range = requested_range(range_value, manifest->length);
  if (!range) return std::nullopt;

  std::ifstream file(offline_audio_path(*folder, item_id), std::ios::binary);
  if (!file) return std::nullopt;

  std::string body;
  body.reserve(static_cast<std::size_t>(range->end - range->start + 1));
  if (!decrypt_range(file, session.key, *manifest, *range, body)) return std::nullopt;
  // The type is sent as a header value, where a line break would end the header early.
  if (!is_header_value(manifest->mime)) return std::nullopt;

  AudioResponse response;
  // The status is 206 even when the request named no range or the range covers the whole item.
  response.status = 206;
  response.headers = {
      {"Content-Type", manifest->mime},
      {"Content-Range", "bytes " + std::to_string(range->start) + "-" + std::to_string(range->end) +
                            "/" + std::to_string(manifest->length)},
      {"Content-Length", std::to_string(body.size())},
      {"Accept-Ranges", "bytes"},
      {"Cache-Control", "private, no-store"},
      {"Access-Control-Allow-Origin", "*"},
  };
  // Moved only now, because Content-Length above is taken from its size.
  response.body = std::move(body);
  return response;
}

}  // namespace tambolin
