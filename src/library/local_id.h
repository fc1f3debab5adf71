#pragma once
// The two id shapes that reach the backend: ids the page sends, and ids of imported tracks.
#include <string_view>

namespace tambolin {

inline constexpr std::string_view kLocalIdPrefix = "LOCAL-W-";

// What the user reads when a playlist's or a track's id breaks these rules, wherever the id
// is checked.
inline constexpr const char* kInvalidPlaylist = "Playlist inválida.";
inline constexpr const char* kInvalidTrack = "Pista inválida.";

// An id from the page: 2 to 160 bytes, each an ASCII letter, an ASCII digit, "-" or "_".
bool is_valid_item_id(std::string_view id);

// The id of an imported track: "LOCAL-W-" followed by exactly 64 lower-case hexadecimal
// digits (72 bytes). An upper-case digit makes the id not local. Only ids of this shape ever
// become part of a file name in the imports folder.
bool is_local_id(std::string_view id);

}  // namespace tambolin
