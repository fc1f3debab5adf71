#include "account/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <mutex>

#include "core/curl_handles.h"

namespace tambolin {
namespace {

// What the reply has shown so far, filled in by libcurl's callbacks.
struct ReplyProgress {
  BodyWanted wanted = BodyWanted::always;
  long status = 0;           // of the last status line seen
  bool head_done = false;    // the blank line ending a final (non-1xx) reply head arrived
  bool body_skipped = false; // the exchange was ended at the head: its body was not wanted
  std::string body;
};

bool body_wanted(BodyWanted wanted, long status) {
  const bool success = status >= 200 && status <= 299;
  switch (wanted) {
    case BodyWanted::always: return true;
    case BodyWanted::on_success: return success;
    case BodyWanted::on_refusal: return !success;
  }
  return true;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& progress = *static_cast<ReplyProgress*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    progress.status = http_status_of(line);
    progress.head_done = false;
  } else if (line == "\r\n" || line == "\n") {
    // Interim 1xx heads are followed by the real one; only a final head counts. (Trailers
    // of a chunked body end with a blank line too, after the head is done.)
    if (progress.status >= 200 && !progress.head_done) {
      progress.head_done = true;
      if (!body_wanted(progress.wanted, progress.status)) {
        // Taking less than the line tells libcurl to end the exchange here.
        progress.body_skipped = true;
        return 0;
      }
    }
  }
  return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& progress = *static_cast<ReplyProgress*>(user);
  const std::size_t length = size * count;
  // Answering less than was given makes libcurl stop with a write error.
  if (length > kMaxReplyBodyBytes - progress.body.size()) return 0;
  progress.body.append(data, length);
  return length;
}

}  // namespace

struct HttpClient::Handle {
  CurlEasy easy;
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> build_http_client(std::chrono::milliseconds total_limit) {
  if (!curl_ready()) return fail(kSecureConnectionUnavailable);
  CurlEasy easy(curl_easy_init());
  if (!easy) return fail(kSecureConnectionUnavailable);

  // libcurl reads a limit of 0 as "no limit"; the smallest real limit is 1 ms.
  const long limit_ms = curl_milliseconds(total_limit);
  CURL* e = easy.get();
  bool set = true;
  set = set && set_common_transfer_options(e);
  set = set && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limit_ms) == CURLE_OK;
  // The total limit is the only one: libcurl's own connect limit (300 s) must never cut in
  // before it.
  set = set && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limit_ms) == CURLE_OK;
  if (!set) return fail(kSecureConnectionUnavailable);

  return HttpClient(std::make_unique<HttpClient::Handle>(HttpClient::Handle{std::move(easy)}));
}

HttpReply HttpClient::post(const std::string& url, const HttpHeaders& headers, std::string_view body,
                           BodyWanted wanted) {
  HttpReply reply;
  if (!handle_ || !handle_->easy) return reply;
  CURL* e = handle_->easy.get();

  // The service never asks for "100 Continue"; waiting for it would only delay the body.
  CurlHeaderList list(curl_slist_append(nullptr, "Expect:"));
  if (!list) return reply;
  for (const auto& [name, value] : headers) {
    if (!append_curl_header(list, name, value)) return reply;
  }

  ReplyProgress progress;
  progress.wanted = wanted;
  static constexpr char kEmpty[] = "";
  const char* body_data = body.empty() ? kEmpty : body.data();
  bool set = true;
  set = set && curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(body.size())) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_data) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_HEADERDATA, &progress) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_data) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_WRITEDATA, &progress) == CURLE_OK;
  if (!set) return reply;

  const CURLcode outcome = curl_easy_perform(e);

  // Nothing on the handle may point at this call's locals once it returns.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);

  if (!progress.head_done) return reply;
  long status = 0;
  if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
    status = progress.status;
  }
  reply.status = status;
  if (progress.body_skipped) {
    reply.stage = HttpReply::Stage::head_only;
    return reply;
  }
  reply.stage = outcome == CURLE_OK ? HttpReply::Stage::complete : HttpReply::Stage::body_failed;
  if (outcome == CURLE_OK) reply.body = std::move(progress.body);
  return reply;
}

}  // namespace tambolin
