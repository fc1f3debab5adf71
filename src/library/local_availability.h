#pragma once
// Whether each imported track's MP3 copy is on this PC, recomputed for every home view.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "library/signed_in_session.h"
#include "platform/app_handle.h"

namespace tambolin {

// The copy of an imported track: `<id>.mp3` in the account's imports folder. Fails with
// "Pista inválida." for any id that is not a local id, before any folder is touched.
Result<std::filesystem::path> local_track_path(const AppHandle& app, std::string_view email,
                                               std::string_view id);

// For every track with `source` "windows_local" in `imported_tracks` and in each playlist's
// `tracks`, sets `available_app`, `can_play_full`, `can_add_to_playlist` and `local_available`
// to whether its copy exists as a regular file. Other tracks stay untouched. Never fails:
// whatever prevents the check makes the track unavailable.
void apply_local_availability(const AppHandle& app, const SignedInSession& session, Json& view);

// How many values and member names apply_local_availability adds to `track`: two for each
// availability flag it lacks, when it is a track with `source` "windows_local"; 0 otherwise.
// Counted toward the reading limit of a home record for each such object, wherever it stands
// (the pass looks only at the view's track lists), so that what the kept views will hold stays
// bounded: a reply of bare imported tracks would otherwise grow several times over once read.
std::size_t availability_values_added(const Json& track);

}  // namespace tambolin
