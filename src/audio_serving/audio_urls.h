#pragma once
// The URL the page puts into an audio element for a track, a pad or an imported track's
// preview. Audio this PC holds (imported copies, downloaded items) is served by the audio
// scheme's handler, which media elements reach through the loopback bridge; every other item
// goes through the loopback proxy, which fetches it from the service.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "core/result.h"
#include "library/local_id.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kInvalidAudioItem = kInvalidTrack;

// Where each kind of URL comes from; the program's own are `program_audio_url_sources()`.
struct AudioUrlSources {
  // The URL of the audio scheme's handler for the item (on Linux the loopback bridge's).
  std::function<Result<std::string>(std::string_view item_id)> local_url;
  // Whether the signed-in account can play the item from its offline copy: the items the
  // offline responder serves (`is_item_playable_offline`).
  std::function<bool(const AppHandle& app, const SignedInSession& session, std::string_view item_id)>
      item_is_offline;
  // The loopback proxy's URL for the item, starting the proxy on first use; with a window
  // start, for a source that skips that many millionths of the item's audio bytes.
  std::function<Result<std::string>(const AppHandle& app, Session& session, std::string_view item_id,
                                    std::optional<std::uint32_t> window_start)>
      proxy_url;
};

const AudioUrlSources& program_audio_url_sources();

// The body of the command `audio_stream_url`: "Pista inválida." for an id that is not 2 to 160
// ASCII letters, digits, "-" and "_" (checked before the session), the session's failure text
// when nobody is signed in, then the local URL for a local id or a downloaded item, else the
// proxy URL. Never waits on the network beyond the proxy's one-time start.
// `start_fraction` (0 to below 1) asks for a source that begins that far into the item, for a
// seek far ahead that the player would otherwise reach only by reading every byte up to it
// (audio_serving/proxy_window.h): only the proxy serves one; audio this PC holds is read at
// the disk's pace, so its URL is the plain one whatever the fraction.
Result<std::string> audio_stream_url(const AppHandle& app, Session& session, std::string_view item_id,
                                     const AudioUrlSources& sources,
                                     std::optional<double> start_fraction = std::nullopt);

}  // namespace tambolin
