/*
 * Builds a whole home record from an address and a track count, with no randomness, so equal
 * arguments give equal records. The library is generated first, the playlists then take their
 * tracks out of it by index, and both are finally moved into the record together with the pads.
 */
#include "support/standalone/generated_library.h"

#include <stdexcept>

namespace tambolin::testing {
namespace {

// A 1x1 transparent GIF, as in the sample library.
constexpr const char* kInlineCover =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
constexpr const char* kPadTypes[] = {"intro", "intermedio", "fx"};

// Fields follow from n alone: track 4 is "TR-100004", genre "Salsa" (4 % 3 is 1), 184 seconds long
// at 94 bpm.
Json generated_track(int n) {
  const std::string id = "TR-" + std::to_string(100000 + n);
  Json t = Json::object();
  t["id"] = id;
  t["title"] = "Canción número " + std::to_string(n);
  t["artist"] = "Artista " + std::to_string(n % 300);
  t["genre"] = n % 3 == 0 ? "Cumbia" : (n % 3 == 1 ? "Salsa" : "Rock");
  t["duration_seconds"] = 180 + n % 120;
  t["cover_url"] = std::string(kInlineCover);
  t["lyrics"] = "";
  t["audio_url"] = "http://127.0.0.1/api/stream-pro-track.php?item_id=" + id;
  t["stream_requires_auth"] = true;
  t["source"] = "tambolin";
  t["can_add_to_playlist"] = true;
  t["bpm"] = 90 + n % 60;
  return t;
}

}  // namespace

Json generated_home_record(const std::string& email, int library_tracks) {
  // A playlist takes every 13th track from its own start, so 13 must not divide the size.
  if (library_tracks < kGeneratedTracksPerPlaylist || library_tracks % 13 == 0) {
    // Since 13 is prime, a size it does not divide is coprime to it, and the step returns to its
    // start only after visiting every track. With at least 100 tracks, the 100 picks of a playlist
    // are therefore distinct; with 130, they would repeat after 10.
    throw std::invalid_argument("a generated library needs at least 100 tracks, not a multiple of 13");
  }
  Json library = Json::array();
  for (int n = 0; n < library_tracks; ++n) library.push_back(generated_track(n));
  Json playlists = Json::array();
  for (int p = 0; p < kGeneratedPlaylists; ++p) {
    Json tracks = Json::array();
    for (int k = 0; k < kGeneratedTracksPerPlaylist; ++k) {
      // In a library of 1000, playlist 2 takes track 113 at k = 3 (74 + 39), and playlist 199 ends
      // on 650 (8650 wrapped). Since 8650 is the largest sum, tracks beyond that index are in no
      // playlist.
      tracks.push_back(library[static_cast<std::size_t>((p * 37 + k * 13) % library_tracks)]);
    }
    Json playlist = Json::object();
    playlist["id"] = "PL-" + std::to_string(p);
    playlist["name"] = "Lista " + std::to_string(p);
    playlist["type"] = "custom";
    playlist["tracks"] = std::move(tracks);
    playlist["pads"] = Json::array({"", "", "", "", "", ""});
    playlists.push_back(std::move(playlist));
  }
  Json pads = Json::array();
  for (int i = 0; i < 60; ++i) {
    // The three types take turns, giving 20 pads of each; pad 4 is "intermedio".
    pads.push_back({{"id", "PAD-" + std::to_string(i)}, {"title", "Pad " + std::to_string(i)}, {"type", kPadTypes[i % 3]}});
  }

  Json home = Json::object();
  home["ok"] = true;
  home["display_name"] = "Ana Quispe";
  home["email"] = email;
  home["playlists"] = std::move(playlists);
  // Moving the library has to wait until the playlists are filled, because they index into it.
  home["library_tracks"] = std::move(library);
  home["imported_tracks"] = Json::array();
  home["pad_catalog"] = std::move(pads);
  home["balance_cents"] = 2590;
  return home;
}

}  // namespace tambolin::testing
