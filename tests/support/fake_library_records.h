#pragma once
// Home records as the service sends them, for tests and the fake service's library routes.
#include <string>

#include "core/json.h"

namespace tambolin::testing {

// A realistic reply of /app-home.php for `email`: playlists with tracks and pads, the track
// library, one imported track, the pad catalogue, the display name, and members the program
// never reads (they must pass through untouched).
Json sample_home_record(const std::string& email, const std::string& display_name = "Ana Quispe");

}  // namespace tambolin::testing
