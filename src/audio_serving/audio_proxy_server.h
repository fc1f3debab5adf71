#pragma once
// The loopback audio proxy's server: the shared loopback listener with a new random token. Each
// request head is checked on the listener's thread; one that passes gets its own thread, which
// finds the session and the device and hands the request to the upstream relay. Every
// connection carries one request and is closed.
#include <functional>
#include <memory>
#include <string>

#include "account/session.h"
#include "audio_serving/audio_proxy.h"
#include "audio_serving/proxy_upstream.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/loopback_http_server.h"

namespace tambolin {

struct AudioProxyContext {
  AppHandle app;                            // each connection gets its own copy
  std::reference_wrapper<Session> session;  // must outlive every connection
  // The upstream client, asked for when a request reaches the upstream step.
  std::function<Result<std::shared_ptr<const UpstreamClient>>()> upstream = proxy_http_client;
  LoopbackServerLimits limits{};  // the program keeps the defaults; tests make them short
};

class AudioProxyServer {
 public:
  // Starts the listener with a new random token. Fails with "No pudimos iniciar el
  // reproductor.".
  static Result<std::unique_ptr<AudioProxyServer>> start(AudioProxyContext context);

  // Stops listening and ends the relays still running, their transfers aborted, returning once
  // they have ended (see LoopbackHttpServer::stop). Later calls do nothing.
  void stop();

  // Stops as stop() does.
  ~AudioProxyServer();
  AudioProxyServer(const AudioProxyServer&) = delete;
  AudioProxyServer& operator=(const AudioProxyServer&) = delete;

  const ProxyServer& address() const { return address_; }

 private:
  AudioProxyServer(ProxyServer address, std::unique_ptr<LoopbackHttpServer> server);

  ProxyServer address_;
  std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace tambolin
