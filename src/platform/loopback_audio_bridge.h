#pragma once
// Serves the audio scheme's handler over plain HTTP on 127.0.0.1, because the web view's media
// player reads only http, https, file, blob and data URLs. Each URL carries a random token as
// its first path segment; only a request with that token and the Host 127.0.0.1:<port> counts
// as coming from our own window.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/audio_scheme.h"
#include "platform/loopback_http_server.h"

namespace tambolin {

inline constexpr const char* kAudioBridgeStartFailed = kPlayerStartFailed;

class LoopbackAudioBridge {
 public:
  // The program uses the default limits; tests make them short.
  explicit LoopbackAudioBridge(AudioSchemeHandler handler, LoopbackServerLimits limits = {});
  ~LoopbackAudioBridge();  // stops as stop() does
  LoopbackAudioBridge(const LoopbackAudioBridge&) = delete;
  LoopbackAudioBridge& operator=(const LoopbackAudioBridge&) = delete;

  // "http://127.0.0.1:<port>/<token>/<item id>". The first call starts the listener; a failed
  // start is not retried and every call then answers the same failure text. The id is put into
  // the path as given: callers hand in ids already checked to be letters, digits, "-" and "_".
  Result<std::string> url_for(std::string_view item_id);

  // Stops the listener and ends the answers still running, returning once they have ended (see
  // LoopbackHttpServer::stop). URLs asked for afterwards fail with the start failure text.
  void stop();

  // The listener's port once started (for tests); 0 before.
  unsigned short port() const;
  const std::string& token() const { return token_; }

 private:
  Status start_locked();

  AudioSchemeHandler handler_;
  LoopbackServerLimits limits_;
  std::string token_;
  mutable std::mutex mutex_;
  std::optional<Status> started_;
  bool stopped_ = false;
  std::unique_ptr<LoopbackHttpServer> server_;
};

// The program's one bridge, installed by main before the shell runs. Until then, or in a
// program that installs none, it is null.
void install_loopback_audio_bridge(std::shared_ptr<LoopbackAudioBridge> bridge);
std::shared_ptr<LoopbackAudioBridge> installed_loopback_audio_bridge();

}  // namespace tambolin
