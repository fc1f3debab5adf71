#pragma once
// What a playlist download left on this PC: whether a playlist is fully available offline,
// and removing its downloaded copy. Both work on local files only.
#include <string_view>

#include "account/session.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// True when the index lists exactly the playlist's current offline items (order aside) and
// every one of them is downloaded (`is_item_downloaded`: its files agree and open under the
// session's key). False without a home view, without an entry, or
// when the playlist changed since its download. Fails only with the folder and index texts.
Result<bool> playlist_offline_status(const AppHandle& app, const SignedInSession& session,
                                     std::string_view playlist_id);

// Drops the playlist's index entry and deletes the files of its items that no other entry
// lists (manifest, then chunk file; a deletion that fails is passed over), then rewrites the
// index. Fails with "Playlist inválida." for an id outside the id rule, before anything is
// touched, and with the folder and index texts.
Status remove_offline_copy(const AppHandle& app, const SignedInSession& session,
                           std::string_view playlist_id);

}  // namespace tambolin
