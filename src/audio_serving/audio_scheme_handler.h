#pragma once
// The handler of the "tambolin-audio" scheme (and of the loopback bridge that serves it to
// media elements): the rules every request passes, then the imported-track responder or the
// offline responder. Each request is answered from a thread of its own.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "platform/app_handle.h"
#include "platform/audio_scheme.h"

namespace tambolin {

// Serves a downloaded item, or gives no response when it cannot (the handler then answers
// 404). Called on the request's thread once someone is signed in to `session`; it reads the
// session itself, so the handler never copies the whole home view for a request.
using OfflineItemResponder = std::function<std::optional<AudioResponse>(
    const AppHandle& app, Session& session, std::string_view item_id,
    const std::optional<std::string>& range)>;

// Status only, with "Cache-Control: no-store" and "Access-Control-Allow-Origin: *".
AudioResponse audio_status_response(int status);

// The item id of a request path: any query cut off, every leading "/" removed, nothing
// decoded.
std::string_view audio_item_id_from_path(std::string_view path);

// The value of the first Range header (any case), kept only when every byte is visible ASCII
// or a tab; otherwise the request counts as having none.
std::optional<std::string> usable_range_value(const HeaderList& headers);

// One request, start to end; every outcome is a response. In order: 403 for any view but
// "main", 204 preflight for OPTIONS, 405 for any method but GET, 400 for a bad id, 401 when
// nobody is signed in, then the imported track for a local id, else the offline responder
// (404 when it gives nothing).
AudioResponse handle_audio_request(const AppHandle& app, Session& session,
                                   const AudioRequest& request,
                                   const OfflineItemResponder& serve_offline);

// The handler to register: returns at once and answers from a new detached thread. `session`
// must outlive every request (the program's managed session does).
AudioSchemeHandler make_audio_scheme_handler(AppHandle app, Session& session,
                                             OfflineItemResponder serve_offline);

// The same with the program's offline responder.
AudioSchemeHandler make_audio_scheme_handler(AppHandle app, Session& session);

}  // namespace tambolin
