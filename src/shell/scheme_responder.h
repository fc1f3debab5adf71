#pragma once
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/audio_scheme.h"

namespace tambolin::gtk {

// The request as the audio handler sees it (method, path, headers).
AudioRequest audio_request_from(WebKitURISchemeRequest* request, bool from_main_view);

// A responder that finishes the request on the main thread, whichever thread answers. A
// responder released without an answer finishes it with 404, so no request is left open.
std::shared_ptr<AudioResponder> make_scheme_responder(WebKitURISchemeRequest* request);

}  // namespace tambolin::gtk
