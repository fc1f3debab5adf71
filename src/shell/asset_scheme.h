#pragma once
#include <webkit2/webkit2.h>

#include "app/embedded_assets.h"

namespace tambolin::gtk {

// Answers one request on the app origin from the embedded assets, with the content security
// policy as a response header; 404 for a path outside the table or another host.
void answer_asset_request(WebKitURISchemeRequest* request, const EmbeddedAssets& assets,
                          const std::string& content_security_policy);

}  // namespace tambolin::gtk
