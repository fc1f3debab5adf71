#pragma once
// What the fake service does with the library changes the program pushes: each request body
// changes the account's home record in memory, so the next home record shows it.
#include "core/json.h"
#include "support/http_exchange.h"

namespace tambolin::testing {

// Each takes the account's home record (changed in place when it is an object) and the request
// body, and answers the service's reply. Sending the same change twice does no harm, as the
// program delivers each change at least once.
ScriptedReply create_playlist_change(Json& home, const Json& body);
ScriptedReply update_playlist_change(Json& home, const Json& body);
ScriptedReply manage_playlist_change(Json& home, const Json& body);
ScriptedReply local_tracks_change(Json& home, const Json& body);
ScriptedReply pad_assign_change(Json& home, const Json& body);

}  // namespace tambolin::testing
