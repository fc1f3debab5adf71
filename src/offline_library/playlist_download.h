#pragma once
// Keeps one playlist playable without a connection: records the playlist and its offline item
// set in the offline index, downloads every item that is not on this PC yet, at most two at a
// time, reports progress with the event `offline-progress`, and records the playlist again at
// the end. One download runs at a time in the process.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "offline_library/media_download_client.h"
#include "core/json.h"
#include "core/result.h"
#include "library/local_id.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kDownloadRunning = "Ya hay una descarga en curso.";
inline constexpr const char* kRefreshBeforeDownload = "Actualiza tu repertorio antes de descargar.";
inline constexpr const char* kConnectToDownloadPlaylist = "Conéctate para descargar la playlist.";
inline constexpr const char* kNothingToDownload = "Agrega una pista o pad antes de descargar.";
inline constexpr const char* kDownloadBrokeOff = "Se interrumpió la descarga.";

// The answer of `download_playlist`: every item of the playlist is now on this PC.
struct DownloadResult {
  std::uint64_t count = 0;  // size of the playlist's offline item set
  Json to_json() const;     // {"ok":true,"count":...}
};

// Held by a download for its whole run; a second run that finds it taken is refused.
std::mutex& download_lock();

// The items of the set, in order, that are not downloaded in `folder` under `key`: missing,
// incomplete, or whose files do not open.
std::vector<std::string> pending_offline_items(const std::vector<std::string>& items,
                                               const std::filesystem::path& folder, const Key& key);

// The whole run, on the caller's thread (which waits for the one or two worker threads).
// `limits` are the media client's time limits (12 s to connect, 600 s in all).
Result<DownloadResult> run_playlist_download(const AppHandle& app, const SignedInSession& session,
                                             std::string_view playlist_id,
                                             const MediaLimits& limits = MediaLimits{});

}  // namespace tambolin
