#pragma once
// The loopback audio proxy's server: a listener on 127.0.0.1 at a port the system picks, one
// accept thread, and one detached thread per connection that reads one request, checks it,
// and hands it to the upstream relay. Every connection carries one request and is closed.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "account/session.h"
#include "audio/audio_proxy.h"
#include "audio/proxy_upstream.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

struct AudioProxyContext {
  AppHandle app;                            // each connection gets its own copy
  std::reference_wrapper<Session> session;  // must outlive every connection
  // The upstream client, asked for when a request reaches the upstream step.
  std::function<Result<std::shared_ptr<const UpstreamClient>>()> upstream = proxy_http_client;
  std::chrono::milliseconds read_limit{5'000};    // without data from the page: dropped unanswered
  std::chrono::milliseconds write_limit{15'000};  // of blocked writing to the page: the answer ends
};

class AudioProxyServer {
 public:
  // Binds the listener and starts the accept thread with a new random token. Fails with
  // "No pudimos iniciar el reproductor.".
  static Result<std::unique_ptr<AudioProxyServer>> start(AudioProxyContext context);

  // Stops accepting; connections already accepted run to their end on their own threads.
  ~AudioProxyServer();
  AudioProxyServer(const AudioProxyServer&) = delete;
  AudioProxyServer& operator=(const AudioProxyServer&) = delete;

  const ProxyServer& address() const { return address_; }

 private:
  struct Listener;
  AudioProxyServer(ProxyServer address, std::shared_ptr<Listener> listener);

  ProxyServer address_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace tambolin
