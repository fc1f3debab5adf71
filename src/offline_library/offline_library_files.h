#pragma once
// The files of the account's offline library: the index of downloaded playlists, one manifest
// and one sealed audio file per downloaded item, and the rules that name and read them.
//
// Audio layout: the plaintext is cut into 1 MiB chunks; chunk i is sealed on its own with
// AES-256-GCM under the library key and the i-th nonce of the item's manifest, and stored as
// ciphertext followed by its tag at byte i x 1,048,592 of `{hex}.enc`. Nonces live only in the
// manifest `{hex}.json`.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/aes_gcm.h"
#include "core/result.h"

namespace tambolin {

inline constexpr std::uint64_t kAudioChunkSize = 1'048'576;
inline constexpr std::uint64_t kStoredChunkSize = kAudioChunkSize + kGcmTagSize;  // 1,048,592

inline constexpr const char* kOfflineIndexUnreadable = "No pudimos abrir el índice offline.";
inline constexpr const char* kOfflineIndexDamaged = "El índice offline está dañado.";
inline constexpr const char* kOfflineIndexNotSaved = "No pudimos guardar el índice offline.";

// `index.json`: playlist id -> its downloaded item ids, in the order of its offline item set.
// The order of the playlists carries no meaning.
struct OfflineIndex {
  std::map<std::string, std::vector<std::string>> playlists;
  bool operator==(const OfflineIndex&) const = default;
};

// `{hex}.json`: how to read one item's sealed audio.
struct Manifest {
  std::uint64_t length = 0;  // plaintext bytes
  std::string mime;          // served as the Content-Type
  std::vector<Nonce> nonces;  // one per chunk, in chunk order
  bool operator==(const Manifest&) const = default;
};

// Number of 1 MiB chunks that hold `length` plaintext bytes.
std::uint64_t audio_chunk_count(std::uint64_t length);

// The lower-case hexadecimal SHA-256 of the id exactly as given (ids are case-sensitive). Only
// this name, never the id itself, becomes part of a path.
std::string offline_item_name(std::string_view item_id);
std::filesystem::path offline_audio_path(const std::filesystem::path& folder, std::string_view item_id);
std::filesystem::path offline_manifest_path(const std::filesystem::path& folder, std::string_view item_id);
// `{hex}.part`: the sealed audio while it is being written.
std::filesystem::path offline_part_path(const std::filesystem::path& folder, std::string_view item_id);
// `{hex}.json.part`: the manifest while it is being written.
std::filesystem::path offline_manifest_part_path(const std::filesystem::path& folder, std::string_view item_id);

// The bytes `{hex}.enc` holds for `length` plaintext bytes: each chunk plus its tag.
std::uint64_t sealed_audio_size(std::uint64_t length);

// The item's manifest when it opens, parses, names one nonce per chunk and matches the size of
// the sealed audio file beside it; nullopt otherwise. A manifest torn by a crash, or audio of
// another size, therefore never counts; whether the two belong together is for
// `is_item_downloaded` to tell.
std::optional<Manifest> read_item_manifest(const std::filesystem::path& folder, std::string_view item_id);

// True when the item's manifest and sealed audio agree (`read_item_manifest`) and the last
// chunk opens under `key` with the manifest's last nonce. Every download draws fresh nonces,
// so that chunk opens only when the manifest was written for this very audio, sealed under
// this account's key; an item that fails is fetched again by the next download. Never an
// error: whatever prevents the check answers false.
bool is_item_downloaded(const std::filesystem::path& folder, std::string_view item_id, const Key& key);

// Writes `{hex}.json` through `{hex}.json.part`, synced before the rename, so a reader or a
// crash finds either no manifest or a whole one. False when any step fails; the temporary
// file is then removed.
bool write_item_manifest(const std::filesystem::path& folder, std::string_view item_id,
                         const Manifest& manifest);

// Removes what a download stopped halfway left behind: `{hex}.part` and `{hex}.json.part`.
// Only downloads write those names, so the caller must hold the download lock.
void remove_leftover_download_parts(const std::filesystem::path& folder);

// A missing `index.json` is an empty index (and creates nothing). Fails with
// "No pudimos abrir el índice offline." or "El índice offline está dañado.".
Result<OfflineIndex> read_offline_index(const std::filesystem::path& folder);
// Replaces `index.json` through `index.part`. Fails with "No pudimos guardar el índice offline.".
Status write_offline_index(const std::filesystem::path& folder, const OfflineIndex& index);

// Compact JSON forms, as written to disk.
std::string offline_index_text(const OfflineIndex& index);
std::string manifest_text(const Manifest& manifest);
// nullopt for anything that is not a valid record.
std::optional<OfflineIndex> parse_offline_index(std::string_view text);
std::optional<Manifest> parse_manifest(std::string_view text);

}  // namespace tambolin
