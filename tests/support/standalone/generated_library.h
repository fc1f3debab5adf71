#pragma once
// A large library for the standalone fake service, so that benchmarks of the real window can
// run on libraries of the sizes users have.
#include <string>

#include "core/json.h"

namespace tambolin::testing {

inline constexpr int kGeneratedPlaylists = 200;
inline constexpr int kGeneratedTracksPerPlaylist = 100;

// A home record for `email` with `library_tracks` service tracks (ids "TR-100000" upwards) and
// 200 custom playlists ("PL-0" to "PL-199", named "Lista <n>") of 100 tracks each, drawn from the
// library as the workspace benchmarks draw them; 60 pads in the catalogue and none assigned.
// Covers are a small inline image, so the window shows them without reaching outside the
// machine. Needs at least 100 tracks and a count that 13 does not divide.
Json generated_home_record(const std::string& email, int library_tracks);

}  // namespace tambolin::testing
