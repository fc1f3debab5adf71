#include "audio_serving/audio_urls.h"

#include <algorithm>
#include <cmath>

#include "library/account_folders.h"
#include "audio_serving/audio_proxy.h"
#include "audio_serving/proxy_request.h"
#include "library/local_id.h"
#include "offline_library/offline_library_files.h"
#include "offline_library/offline_playability.h"
#include "platform/loopback_audio_bridge.h"

namespace tambolin {
namespace {

Result<std::string> bridge_url(std::string_view item_id) {
  const auto bridge = installed_loopback_audio_bridge();
  if (!bridge) return fail(kAudioBridgeStartFailed);
  return bridge->url_for(item_id);
}

// Local exactly for the items the offline responder serves. A folder or an index that cannot
// be read counts as nothing downloaded.
bool downloaded_for_account(const AppHandle& app, const SignedInSession& session, std::string_view item_id) {
  if (!session.home) return false;
  const auto folder = offline_folder(app, session.email);
  if (!folder) return false;
  const auto index = read_offline_index(*folder);
  return index && is_item_playable_offline(*folder, *index, *session.home, session.key, item_id);
}

Result<std::string> proxy_url(const AppHandle& app, Session& session, std::string_view item_id,
                              std::optional<std::uint32_t> window_start) {
  return audio_proxy_url(app, session, std::string(item_id), window_start);
}

// The millionths of the item a source starting at `fraction` skips.
std::uint32_t window_start_of(double fraction) {
  const double scaled = std::floor(fraction * kWindowStartScale);
  return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, static_cast<double>(kWindowStartScale - 1)));
}

}  // namespace

const AudioUrlSources& program_audio_url_sources() {
  static const AudioUrlSources sources{bridge_url, downloaded_for_account, proxy_url};
  return sources;
}

Result<std::string> audio_stream_url(const AppHandle& app, Session& session, std::string_view item_id,
                                     const AudioUrlSources& sources, std::optional<double> start_fraction) {
  if (!is_valid_item_id(item_id)) return fail(kInvalidAudioItem);
  const auto signed_in = current_session(session);
  if (!signed_in) return fail(signed_in.error());
  // Whether an imported copy still exists is the scheme handler's to answer, not this one's.
  if (is_local_id(item_id) || sources.item_is_offline(app, *signed_in, item_id)) {
    return sources.local_url(item_id);
  }
  std::optional<std::uint32_t> window_start;
  if (start_fraction) window_start = window_start_of(*start_fraction);
  return sources.proxy_url(app, session, item_id, window_start);
}

}  // namespace tambolin
