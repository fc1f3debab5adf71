#pragma once
// Requests for the page's audio, whether they arrive on the "tambolin-audio" custom scheme or
// through the loopback bridge that serves the same handler to media elements.
#include <functional>
#include <memory>
#include <string>

#include "platform/header_list.h"

namespace tambolin {

// What the user reads when the page's audio cannot be served: no listener for it could start.
inline constexpr const char* kPlayerStartFailed = "No pudimos iniciar el reproductor.";

struct AudioRequest {
  std::string method;     // "GET", "HEAD", ...
  std::string path;       // after the scheme's host or the bridge's token, starting with "/"
  HeaderList headers;     // the request's headers (Range among them)
  bool from_main_view = false;  // false for any request that did not come from the window "main"
};

struct AudioResponse {
  int status = 404;
  HeaderList headers;
  std::string body;
};

// Takes exactly one response, from any thread.
class AudioResponder {
 public:
  virtual ~AudioResponder() = default;
  virtual void respond(AudioResponse response) = 0;
};

// Must return at once; answers later through the responder.
using AudioSchemeHandler =
    std::function<void(AudioRequest request, std::shared_ptr<AudioResponder> responder)>;

}  // namespace tambolin
