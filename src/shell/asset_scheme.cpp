/*
 * Turns one request into a finished WebKit response: the address is checked and looked up first,
 * then the headers shared by both outcomes are filled, and last a 200 with the asset or an empty
 * 404 is built.
 */
#include "shell/asset_scheme.h"

#include <string>

#include "app/window_page.h"

namespace tambolin::gtk {
namespace {

// Takes over the caller's reference to `body`: the response holds its own, so the stream lives as
// long as the response does.
WebKitURISchemeResponse* new_response(GInputStream* body, gint64 length, guint status, const char* reason) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  g_object_unref(body);
  return response;
}

}  // namespace

void answer_asset_request(WebKitURISchemeRequest* request, const EmbeddedAssets& assets,
                          const std::string& content_security_policy) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> asset;
  // The path does not tell the host, so the whole address is compared with the origin before the
  // lookup.
  if (is_on_origin(kAppOrigin, webkit_uri_scheme_request_get_uri(request)) && path != nullptr) {
    asset = serve_asset(assets, path);
  }

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");

  WebKitURISchemeResponse* response = nullptr;
  if (asset) {
    const auto length = static_cast<gint64>(asset->body.size());
    // g_bytes_new copies the body, so the stream can still be read after `asset` ends with this
    // function.
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    response = new_response(g_memory_input_stream_new_from_bytes(bytes), length, 200, "OK");
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  } else {
    response = new_response(g_memory_input_stream_new(), 0, 404, "Not Found");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace tambolin::gtk
