#include "audio_serving/offline_audio_responder.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "library/account_folders.h"
#include "offline_library/decimal_text.h"
#include "offline_library/offline_library_files.h"
#include "offline_library/offline_playability.h"
#include "audio_serving/opened_offline_items.h"
#include "audio_serving/sealed_range_reader.h"

namespace tambolin {
namespace {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};

// The single range a request may ask for, capped to one chunk's worth of bytes. Anything this
// does not accept is refused, never answered 416.
std::optional<ByteRange> requested_range(const std::optional<std::string>& value, std::uint64_t length) {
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
      range.end = std::min(*end, length - 1);
    }
  }
  constexpr std::uint64_t kMaximum = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t cap = range.start > kMaximum - (kAudioChunkSize - 1)
                                ? kMaximum
                                : range.start + (kAudioChunkSize - 1);
  range.end = std::min(range.end, cap);
  return range;
}

// A header value that can go out as it is: no control character other than tab.
bool is_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

// The account whose folder and key a request uses.
struct OfflineAccount {
  std::string email;
  Key key{};
};

// Answers whether the home view still holds the item in one of the listing playlists; false
// also when there is no home view or the account changed meanwhile.
using MembershipCheck = std::function<bool(const std::vector<std::string>& listing)>;

std::optional<AudioResponse> serve(const AppHandle& app, const OfflineAccount& account,
                                   const MembershipCheck& still_held, std::string_view item_id,
                                   const std::optional<std::string>& range_value) {
  // Nothing is created here: a folder that is missing holds nothing to serve.
  const auto folder = offline_folder_path(app, account.email);
  if (!folder) return std::nullopt;
  const auto index = current_offline_index(*folder);
  if (!index) return std::nullopt;
  const auto listing = playlists_listing(*index, item_id);
  if (listing.empty() || !still_held(listing)) return std::nullopt;

  const auto item = open_offline_item(*folder, item_id);
  if (!item) return std::nullopt;
  const Manifest& manifest = item->manifest();
  if (manifest.length == 0) return std::nullopt;
  const auto range = requested_range(range_value, manifest.length);
  if (!range) return std::nullopt;
  if (!is_header_value(manifest.mime)) return std::nullopt;

  // The body is written once, by the decryption, into its final place.
  std::string body;
  bool opened = false;
  body.resize_and_overwrite(static_cast<std::size_t>(range->end - range->start + 1), [&](char* out, std::size_t size) {
    opened = read_sealed_range(item->fd(), account.key, manifest, range->start, range->end, out);
    return opened ? size : 0;
  });
  if (!opened) return std::nullopt;

  AudioResponse response;
  response.status = 206;
  response.headers = {
      {"Content-Type", manifest.mime},
      {"Content-Range", "bytes " + std::to_string(range->start) + "-" + std::to_string(range->end) +
                            "/" + std::to_string(manifest.length)},
      {"Content-Length", std::to_string(body.size())},
      {"Accept-Ranges", "bytes"},
      {"Cache-Control", "private, no-store"},
      {"Access-Control-Allow-Origin", "*"},
  };
  response.body = std::move(body);
  return response;
}

}  // namespace

std::optional<AudioResponse> serve_offline_item(const AppHandle& app, const SignedInSession& session,
                                                std::string_view item_id,
                                                const std::optional<std::string>& range) {
  if (!session.home) return std::nullopt;
  const OfflineAccount account{session.email, session.key};
  const auto held_now = [&](const std::vector<std::string>& listing) {
    return still_held(*session.home, listing, item_id);
  };
  return serve(app, account, held_now, item_id, range);
}

std::optional<AudioResponse> serve_offline_item(const AppHandle& app, Session& session,
                                                std::string_view item_id,
                                                const std::optional<std::string>& range) {
  OfflineAccount account;
  {
    auto held = session.lock();
    if (!held || !held->signed_in() || !held->signed_in()->home) return std::nullopt;
    account = OfflineAccount{held->signed_in()->email, held->signed_in()->key};
  }
  const auto held_now = [&](const std::vector<std::string>& listing) {
    auto held = session.lock();
    if (!held || !held->signed_in()) return false;
    const SignedInSession& now = *held->signed_in();
    // Another account signed in while the files were read: its home view says nothing here.
    if (now.email != account.email || now.key != account.key || !now.home) return false;
    return still_held(*now.home, listing, item_id);
  };
  return serve(app, account, held_now, item_id, range);
}

}  // namespace tambolin
