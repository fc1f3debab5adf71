/*
 * Names, writes, reads and checks the files that make up the offline library in a folder: sealed
 * audio, its manifest, and the index of playlists. File names derive from a hash of the item id,
 * so the path helpers and the download agree without a stored table. Both JSON records are written
 * to a part file, flushed and then moved into place, and are parsed strictly on the way back. An
 * item counts as downloaded when its manifest fits the audio file's size and the last chunk opens
 * with the key.
 */
#include "offline_library/offline_library_files.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/json.h"
#include "core/sha256.h"
#include "core/stop_points.h"
#include "platform/private_files.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIndexFile = "index.json";
constexpr const char* kIndexPartFile = "index.part";

bool is_regular_file_quietly(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

// One JSON object whose listed members each appear at most once at its top level. A record
// with a member named twice is refused: which of the two would count is not clear. Members the
// record does not read may repeat, as they are ignored anyway.
std::optional<Json> parse_record(std::string_view text, std::initializer_list<std::string_view> members) {
  std::vector<int> seen(members.size(), 0);
  bool repeated = false;
  auto watch = [&](const std::string& name) {
    std::size_t i = 0;
    for (const auto member : members) {
      if (name == member && ++seen[i] > 1) repeated = true;
      ++i;
    }
  };
  auto value = read_json(text, {.refuse_repeated_members = false,
                                .on_top_level_member = watch,
                                .added_to_object = {},
                                .bound_memory_by_size = false});
  if (repeated || !value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// Opens the last chunk of `audio`, whose size already matches the manifest.
bool last_chunk_opens(const fs::path& audio, const Manifest& manifest, const Key& key) {
  // Needs at least one nonce, or the subtraction wraps; `read_item_manifest` ensures it. For 2.5
  // MiB in 1 MiB chunks there are 3 nonces, so `last` is 2 and `plain` 0.5 MiB.
  const std::uint64_t last = manifest.nonces.size() - 1;
  const std::uint64_t plain = manifest.length - last * kAudioChunkSize;
  std::ifstream file(audio, std::ios::binary);
  if (!file.seekg(static_cast<std::streamoff>(last * kStoredChunkSize))) return false;
  Bytes sealed(static_cast<std::size_t>(plain + kGcmTagSize));
  if (!file.read(reinterpret_cast<char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()))) return false;
  // Opening one chunk proves that key, nonce and bytes belong together without reading the whole
  // file; earlier chunks are not examined.
  return gcm_decrypt(key, manifest.nonces[last], sealed).has_value();
}

bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_unsigned_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

// Rounds up without adding to `length` first, which could overflow: 2.5 chunks give 3, exactly 2
// give 2, and 0 gives 0.
std::uint64_t audio_chunk_count(std::uint64_t length) {
  return length / kAudioChunkSize + (length % kAudioChunkSize == 0 ? 0 : 1);
}

// Hashing keeps the characters of an id out of the path and gives the same id the same name each
// time.
std::string offline_item_name(std::string_view item_id) { return sha256_hex(item_id); }

fs::path offline_audio_path(const fs::path& folder, std::string_view item_id) {
  return folder / (offline_item_name(item_id) + ".enc");
}

fs::path offline_manifest_path(const fs::path& folder, std::string_view item_id) {
  return folder / (offline_item_name(item_id) + ".json");
}

fs::path offline_part_path(const fs::path& folder, std::string_view item_id) {
  return folder / (offline_item_name(item_id) + ".part");
}

fs::path offline_manifest_part_path(const fs::path& folder, std::string_view item_id) {
  return folder / (offline_item_name(item_id) + ".json.part");
}

std::uint64_t sealed_audio_size(std::uint64_t length) {
  return length + audio_chunk_count(length) * kGcmTagSize;
}

std::optional<Manifest> read_item_manifest(const fs::path& folder, std::string_view item_id) {
  const fs::path audio = offline_audio_path(folder, item_id);
  if (!is_regular_file_quietly(audio)) return std::nullopt;
  const auto bytes = read_whole_file(offline_manifest_path(folder, item_id));
  if (!bytes) return std::nullopt;
  auto manifest = parse_manifest(to_string(*bytes));
  // Length 0 is refused so that a manifest returned from here has at least one nonce.
  if (!manifest || manifest->length == 0) return std::nullopt;
  if (manifest->nonces.size() != audio_chunk_count(manifest->length)) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(audio, ec);
  // A truncated audio file, or one left from a copy of another size, fails here without the key
  // being needed.
  if (ec || size != sealed_audio_size(manifest->length)) return std::nullopt;
  return manifest;
}

bool is_item_downloaded(const fs::path& folder, std::string_view item_id, const Key& key) {
  const auto manifest = read_item_manifest(folder, item_id);
  return manifest && last_chunk_opens(offline_audio_path(folder, item_id), *manifest, key);
}

// A reader finds either no new manifest or a whole one, because the text is flushed to a part file
// before the rename. On failure the part file is removed.
bool write_item_manifest(const fs::path& folder, std::string_view item_id, const Manifest& manifest) {
  const fs::path part = offline_manifest_part_path(folder, item_id);
  bool written = false;
  try {
    written = write_private_file(part, as_bytes(manifest_text(manifest)), /*sync=*/true);
    if (written) TAMBOLIN_STOP_POINT("download: manifest part written", item_id);
    written = written && replace_file(part, offline_manifest_path(folder, item_id));
  } catch (const std::exception&) {
    written = false;  // the text could not be built (memory)
  }
  if (!written) {
    std::error_code ignored;
    fs::remove(part, ignored);
  }
  return written;
}

// Run it only while no download writes to the folder: a live part file has the same kind of name
// as an abandoned one. Paths are gathered first and removed afterwards, since changing a directory
// during iteration leaves it unspecified what the iterator sees.
void remove_leftover_download_parts(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto hex_end = name.find('.');
    // The first dot must follow 64 characters, so `index.part` is left alone.
    if (hex_end != 64 || !is_lower_hex(std::string_view(name).substr(0, 64))) continue;
    const std::string_view suffix = std::string_view(name).substr(64);
    if (suffix == ".part" || suffix == ".json.part") leftovers.push_back(it->path());
  }
  for (const auto& leftover : leftovers) {
    std::error_code ignored;
    fs::remove(leftover, ignored);
  }
}

std::string offline_index_text(const OfflineIndex& index) {
  Json playlists = Json::object();
  for (const auto& [playlist_id, items] : index.playlists) playlists[playlist_id] = items;
  return to_json_text(Json{{"playlists", std::move(playlists)}});
}

// All or nothing: one list of the wrong shape refuses the whole index, so a caller never gets part
// of it.
std::optional<OfflineIndex> parse_offline_index(std::string_view text) {
  const auto record = parse_record(text, {"playlists"});
  if (!record) return std::nullopt;
  const auto playlists = record->find("playlists");
  if (playlists == record->end() || !playlists->is_object()) return std::nullopt;
  OfflineIndex index;
  for (const auto& [playlist_id, items] : playlists->items()) {
    if (!items.is_array()) return std::nullopt;
    std::vector<std::string> ids;
    ids.reserve(items.size());
    for (const auto& item : items) {
      if (!item.is_string()) return std::nullopt;
      ids.push_back(item.get<std::string>());
    }
    // A playlist named twice keeps its last list, as a map filled in file order would.
    index.playlists[playlist_id] = std::move(ids);
  }
  return index;
}

Result<OfflineIndex> read_offline_index(const fs::path& folder) {
  const fs::path file = folder / kIndexFile;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  // No index yet means no playlists, an empty result; a file that exists but cannot be read or
  // parsed is a failure instead.
  if (ec || !fs::exists(status)) return OfflineIndex{};
  const auto bytes = read_whole_file(file);
  if (!bytes) return fail(kOfflineIndexUnreadable);
  auto index = parse_offline_index(to_string(*bytes));
  if (!index) return fail(kOfflineIndexDamaged);
  return std::move(*index);
}

// `index.json` is not touched until the new text is complete on disk, so a failed write keeps the
// earlier index.
Status write_offline_index(const fs::path& folder, const OfflineIndex& index) {
  const std::string text = offline_index_text(index);
  const fs::path part = folder / kIndexPartFile;
  if (!write_private_file(part, as_bytes(text), /*sync=*/true)) return fail(kOfflineIndexNotSaved);
  if (!replace_file(part, folder / kIndexFile)) return fail(kOfflineIndexNotSaved);
  return ok();
}

// A nonce is written as an array of its byte values, the form `parse_manifest` reads back.
std::string manifest_text(const Manifest& manifest) {
  Json nonces = Json::array();
  for (const auto& nonce : manifest.nonces) {
    Json bytes = Json::array();
    for (const std::uint8_t b : nonce) bytes.push_back(b);
    nonces.push_back(std::move(bytes));
  }
  Json record = Json::object();
  record["length"] = manifest.length;
  record["mime"] = manifest.mime;
  record["nonces"] = std::move(nonces);
  return to_json_text(record);
}

// Checks shape only; whether the nonces fit the length is left to `read_item_manifest`.
std::optional<Manifest> parse_manifest(std::string_view text) {
  const auto record = parse_record(text, {"length", "mime", "nonces"});
  if (!record) return std::nullopt;
  const auto length = record->find("length");
  const auto mime = record->find("mime");
  const auto nonces = record->find("nonces");
  if (length == record->end() || mime == record->end() || nonces == record->end()) return std::nullopt;
  if (!is_unsigned_integer(*length) || !mime->is_string() || !nonces->is_array()) return std::nullopt;

  Manifest manifest;
  manifest.length = length->get<std::uint64_t>();
  manifest.mime = mime->get<std::string>();
  manifest.nonces.reserve(nonces->size());
  for (const auto& element : *nonces) {
    if (!element.is_array() || element.size() != kGcmNonceSize) return std::nullopt;
    Nonce nonce{};
    for (std::size_t i = 0; i < kGcmNonceSize; ++i) {
      const auto& byte = element[i];
      // Tested before the cast, which would turn 256 into 0.
      if (!is_unsigned_integer(byte) || byte.get<std::uint64_t>() > 255) return std::nullopt;
      nonce[i] = static_cast<std::uint8_t>(byte.get<std::uint64_t>());
    }
    manifest.nonces.push_back(nonce);
  }
  return manifest;
}

}  // namespace tambolin
