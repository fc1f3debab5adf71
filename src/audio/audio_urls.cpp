#include "audio/audio_urls.h"

#include "audio/local_id.h"
#include "platform/loopback_audio_bridge.h"

namespace tambolin {
namespace {

Result<std::string> bridge_url(std::string_view item_id) {
  const auto bridge = installed_loopback_audio_bridge();
  if (!bridge) return fail(kAudioBridgeStartFailed);
  return bridge->url_for(item_id);
}

// Until the offline library is in place, nothing counts as downloaded.
bool nothing_downloaded(const AppHandle&, const SignedInSession&, std::string_view) { return false; }

// Until the loopback proxy is in place, service items cannot be played.
Result<std::string> no_proxy(const AppHandle&, Session&, std::string_view) {
  return fail(kAudioBridgeStartFailed);
}

}  // namespace

const AudioUrlSources& program_audio_url_sources() {
  static const AudioUrlSources sources{bridge_url, nothing_downloaded, no_proxy};
  return sources;
}

Result<std::string> audio_stream_url(const AppHandle& app, Session& session, std::string_view item_id,
                                     const AudioUrlSources& sources) {
  if (!is_valid_item_id(item_id)) return fail(kInvalidAudioItem);
  const auto signed_in = current_session(session);
  if (!signed_in) return fail(signed_in.error());
  // Whether an imported copy still exists is the scheme handler's to answer, not this one's.
  if (is_local_id(item_id) || sources.item_is_offline(app, *signed_in, item_id)) {
    return sources.local_url(item_id);
  }
  return sources.proxy_url(app, session, item_id);
}

}  // namespace tambolin
