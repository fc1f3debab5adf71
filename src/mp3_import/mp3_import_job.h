#pragma once
// The command `import_local_tracks`: the user picks MP3 files and each becomes an imported
// track of the account, queued as an "import" operation unless its content is already there.
#include <string>

#include "account/session.h"
#include "core/bytes.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr std::size_t kMaxPickedFiles = 50;
inline constexpr std::size_t kMaxImportedTracks = 50;

// True when some element of `tracks` has an `id` member equal (as JSON) to the track's `id`;
// a missing member reads as null.
bool same_track_id(const Json& tracks, const Json& track);

// The job: shows the dialog, then imports the picked files one after the other under
// `import_lock`. Answers `ImportResult` or one failure text. Throws only on internal faults.
Result<Json> import_local_tracks_job(AppHandle& app, Session& session, const std::string& email,
                                     const Key& key);

// The command: checks the session and the open library before the dialog is shown, then runs
// the job on the calling thread (a pool thread of the runtime), which it may block.
Result<Json> import_local_tracks(AppHandle& app, Session& session);

}  // namespace tambolin
