#include "audio_serving/audio_proxy.h"

#include <atomic>
#include <memory>

#include "audio_serving/audio_proxy_server.h"

namespace tambolin {
namespace {

// The process-wide proxy once started, for the stop at the program's exit.
std::atomic<AudioProxyServer*> started_proxy{nullptr};

}  // namespace

Result<ProxyServer> running_audio_proxy(const AppHandle& app, Session& session) {
  // Filled once by the first caller (others wait for it) and never changed: a failed start is
  // not retried.
  static const Result<std::unique_ptr<AudioProxyServer>> cell = [&] {
    auto started = AudioProxyServer::start(AudioProxyContext{.app = app, .session = session});
    if (started) started_proxy.store(started->get());
    return started;
  }();
  if (!cell) return fail(cell.error());
  return (*cell)->address();
}

void stop_audio_proxy() {
  if (AudioProxyServer* proxy = started_proxy.load()) proxy->stop();
}

Result<std::string> audio_proxy_url(const AppHandle& app, Session& session, const std::string& item_id,
                                    std::optional<std::uint32_t> window_start) {
  const auto proxy = running_audio_proxy(app, session);
  if (!proxy) return fail(proxy.error());
  std::string url = "http://127.0.0.1:" + std::to_string(proxy->port) + "/" + proxy->token + "/" + item_id;
  if (window_start) url += "?start=" + std::to_string(*window_start);
  return url;
}

}  // namespace tambolin
