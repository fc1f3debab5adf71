/*
 * Carries custom-scheme requests from WebKit to the audio handler and its answers back. The
 * request's details are copied into a plain AudioRequest, while a SchemeResponder keeps a
 * reference to the WebKit object. The first `respond`, or else the destructor, posts one job to
 * the main thread, which builds the WebKit response and finishes the request.
 */
#include "shell/scheme_responder.h"

#include <strings.h>

#include <atomic>
#include <utility>

#include "shell/main_thread.h"

namespace tambolin::gtk {
namespace {

void collect_header(const char* name, const char* value, gpointer data) {
  static_cast<HeaderList*>(data)->emplace_back(name, value);
}

void finish(WebKitURISchemeRequest* request, AudioResponse answer) {
  // The GBytes takes over this string and deletes it through the callback, so the audio is not
  // copied again and lives as long as the stream needs it.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Header names ignore case, so "content-type" counts too; the type goes into the headers and
    // into the response's own property.
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

class SchemeResponder final : public AudioResponder {
 public:
  explicit SchemeResponder(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~SchemeResponder() override {
    if (!answered_.exchange(true)) post(AudioResponse{});  // 404, empty
  }
  SchemeResponder(const SchemeResponder&) = delete;
  SchemeResponder& operator=(const SchemeResponder&) = delete;

  void respond(AudioResponse response) override {
    // `exchange` returns the old value, so just one caller sees false and posts, even when threads
    // race; later answers are dropped.
    if (!answered_.exchange(true)) post(std::move(response));
  }

 private:
  // The request reference moves into the main-thread work, which releases it.
  void post(AudioResponse response) {
    // Reached once at most, thanks to `answered_`, so the pointer needs no lock.
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    run_on_main_thread([request, response = std::move(response)]() mutable {
      finish(request, std::move(response));
      g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

}  // namespace

AudioRequest audio_request_from(WebKitURISchemeRequest* request, bool from_main_view) {
  AudioRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A std::string must not be built from null, so a missing method reads as GET and a missing path
  // below as "/".
  out.method = method != nullptr ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  out.path = path != nullptr ? path : "/";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(headers, collect_header, &out.headers);
  }
  out.from_main_view = from_main_view;
  return out;
}

std::shared_ptr<AudioResponder> make_scheme_responder(WebKitURISchemeRequest* request) {
  return std::make_shared<SchemeResponder>(request);
}

}  // namespace tambolin::gtk
