#include "audio_serving/audio_urls.h"

#include "library/account_folders.h"
#include "audio_serving/audio_proxy.h"
#include "library/local_id.h"
#include "offline_library/offline_library_files.h"
#include "platform/loopback_audio_bridge.h"

namespace tambolin {
namespace {

Result<std::string> bridge_url(std::string_view item_id) {
  const auto bridge = installed_loopback_audio_bridge();
  if (!bridge) return fail(kAudioBridgeStartFailed);
  return bridge->url_for(item_id);
}

// A folder that cannot be found or made counts as nothing downloaded.
bool downloaded_for_account(const AppHandle& app, const SignedInSession& session, std::string_view item_id) {
  const auto folder = offline_folder(app, session.email);
  return folder && is_item_downloaded(*folder, item_id, session.key);
}

Result<std::string> proxy_url(const AppHandle& app, Session& session, std::string_view item_id) {
  return audio_proxy_url(app, session, std::string(item_id));
}

}  // namespace

const AudioUrlSources& program_audio_url_sources() {
  static const AudioUrlSources sources{bridge_url, downloaded_for_account, proxy_url};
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
