/*
 * Serves one window of an imported track in three stages: the account's store must list the id,
 * the Range text is rewritten into a bounded canonical form, and that form is resolved against the
 * file's real size. The rewriting knows nothing of the file, so a window can still reach past its
 * end until serve_local_track clamps it. window_of relies on text that normalize_range_header
 * produced and must not be given a raw header.
 */
#include "audio_serving/imported_audio_responder.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "library/local_availability.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {
namespace {

constexpr std::string_view kBytesPrefix = "bytes=";

// Digits only, after at most one leading "+", fitting in 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  // std::from_chars rejects a leading plus, so one is dropped here; a second one fails the digit
  // check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Both ends are inclusive, and last_wanted may lie beyond the end of the file.
struct Window {
  std::uint64_t start = 0;
  std::uint64_t last_wanted = 0;
};

// The window of an already normalised Range text against the file's size.
Window window_of(std::string_view normalised, std::uint64_t size) {
  const std::string_view rest = normalised.substr(kBytesPrefix.size());
  const auto dash = rest.find('-');
  const std::string_view start_part = rest.substr(0, dash);
  const std::uint64_t end_number = parse_count(rest.substr(dash + 1)).value_or(0);
  if (start_part.empty()) {
    // A suffix counts back from the end: 300 of 1000 bytes starts at 700, and a suffix of 1000 or
    // more starts at 0.
    const std::uint64_t start = end_number >= size ? 0 : size - end_number;
    return Window{start, size == 0 ? 0 : size - 1};
  }
  return Window{parse_count(start_part).value_or(0), end_number};
}

// Nullopt when the account's store lists the id; otherwise the status to answer.
std::optional<int> store_refusal(const AppHandle& app, const SignedInSession& session,
                                 std::string_view local_id) {
  auto store = open_workspace(app, session);
  if (!store) return 503;
  const auto rows = list_local_files(*store);
  // A store that opens but cannot be listed answers 404, unlike one that fails to open.
  if (!rows) return 404;
  // A row marked deleted still counts: its copy stays playable until the purge removes it.
  const bool listed =
      std::ranges::any_of(*rows, [&](const LocalFileRecord& row) { return row.id == local_id; });
  if (!listed) return 404;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> normalize_range_header(std::optional<std::string_view> range) {
  const std::string_view value = range.value_or("bytes=0-");
  if (!value.starts_with(kBytesPrefix)) return std::nullopt;
  const std::string_view rest = value.substr(kBytesPrefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view start_part = rest.substr(0, dash);
  const std::string_view end_part = rest.substr(dash + 1);

  if (start_part.empty()) {
    const auto suffix = parse_count(end_part);
    if (!suffix || *suffix == 0) return std::nullopt;
    // A long suffix is shortened rather than refused, so "bytes=-5000000" becomes
    // "bytes=-1048576", the final part of the file.
    return "bytes=-" + std::to_string(std::min(*suffix, kLocalWindowLimit));
  }

  const auto start = parse_count(start_part);
  if (!start) return std::nullopt;
  // One less than the limit because the last byte is inclusive: start 0 gives 0-131071, while
  // start 131072 gives 131072-1179647.
  const std::uint64_t window = *start == 0 ? kLocalFirstWindowLimit - 1 : kLocalWindowLimit - 1;
  // Refuses a start so high that adding the window would wrap around to a small last byte.
  if (*start > std::numeric_limits<std::uint64_t>::max() - window) return std::nullopt;
  std::uint64_t last = *start + window;
  if (!end_part.empty()) {
    const auto end = parse_count(end_part);
    if (!end) return std::nullopt;
    last = std::min(last, *end);
  }
  // Catches reversed ranges: "bytes=500-200" leaves last at 200, below its start.
  if (last < *start) return std::nullopt;
  return "bytes=" + std::to_string(*start) + "-" + std::to_string(last);
}

AudioResponse local_status_response(int status) { return AudioResponse{status, {}, {}}; }

AudioResponse serve_local_track(const AppHandle& app, const SignedInSession& session,
                                std::string_view local_id, const std::optional<std::string>& range) {
  // The store is opened and closed inside this check, before the file is touched.
  if (const auto refusal = store_refusal(app, session, local_id)) {
    return local_status_response(*refusal);
  }

  const auto copy = local_track_path(app, session.email, local_id);
  if (!copy) return local_status_response(400);

  std::ifstream file(*copy, std::ios::binary);
  if (!file) return local_status_response(404);
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(*copy, size_error);
  if (size_error) return local_status_response(404);

  // Judged after the file is opened, so a missing copy answers 404 even when the range is bad.
  const auto normalised = normalize_range_header(range);
  if (!normalised) return local_status_response(416);

  const Window window = window_of(*normalised, size);
  // Also catches an empty file, where start 0 equals size 0, so the size - 1 below cannot wrap.
  if (window.start >= size) {
    return AudioResponse{416, {{"Content-Range", "bytes */" + std::to_string(size)}}, {}};
  }
  // For a 1000-byte file, "bytes=900-" arrives as 900-1049475, ends at 999 and yields 100 bytes.
  const std::uint64_t end = std::min<std::uint64_t>(size - 1, window.last_wanted);
  const std::uint64_t length = end - window.start + 1;  // at most 1 MiB: the normaliser's bound

  std::string body(static_cast<std::size_t>(length), '\0');
  file.seekg(static_cast<std::streamoff>(window.start));
  if (!file) return local_status_response(500);
  file.read(body.data(), static_cast<std::streamsize>(length));
  // A file that shrank after its size was taken gives a short read, which must not go out under
  // the longer Content-Length.
  if (!file || static_cast<std::uint64_t>(file.gcount()) != length) return local_status_response(500);

  return AudioResponse{
      206,
      {{"Content-Type", "audio/mpeg"},
       {"Accept-Ranges", "bytes"},
       {"Content-Range", "bytes " + std::to_string(window.start) + "-" + std::to_string(end) + "/" +
                             std::to_string(size)},
       {"Content-Length", std::to_string(length)},
       {"Access-Control-Allow-Origin", "*"},
       {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}},
      std::move(body)};
}

}  // namespace tambolin
