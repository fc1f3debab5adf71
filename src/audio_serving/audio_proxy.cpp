#include "audio_serving/audio_proxy.h"

#include <memory>

#include "audio_serving/audio_proxy_server.h"

namespace tambolin {

Result<ProxyServer> running_audio_proxy(const AppHandle& app, Session& session) {
  // Filled once by the first caller (others wait for it) and never changed: a failed start is
  // not retried.
  static const Result<std::unique_ptr<AudioProxyServer>> cell =
      AudioProxyServer::start(AudioProxyContext{.app = app, .session = session});
  if (!cell) return fail(cell.error());
  return (*cell)->address();
}

Result<std::string> audio_proxy_url(const AppHandle& app, Session& session, const std::string& item_id) {
  const auto proxy = running_audio_proxy(app, session);
  if (!proxy) return fail(proxy.error());
  return "http://127.0.0.1:" + std::to_string(proxy->port) + "/" + proxy->token + "/" + item_id;
}

}  // namespace tambolin
