/*
 * Runs blocking GET requests with libcurl and passes the reply to a receiver while it arrives. The
 * builder prepares one share handle with its locks; each `get` then makes its own easy handle
 * attached to that share and an `Exchange` on its stack. During the transfer, on the calling
 * thread, the header callback collects fields until the final head is complete and reports it, and
 * the body callback forwards data from then on. The flags they leave in the `Exchange` decide the
 * outcome before libcurl's result code does.
 */
#include "offline_library/media_download_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>

#include "core/curl_handles.h"

namespace tambolin {
namespace {

// The result is a view into `text`. Line ends are cut only at the back, where libcurl leaves them:
// " audio/mpeg\r\n" becomes "audio/mpeg".
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Visible ASCII and spaces only: nothing that could end or split a header line.
bool fits_header_line(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}

// What one request has seen so far, filled in by libcurl's callbacks.
struct Exchange {
  MediaReceiver* receiver = nullptr;
  long status = 0;
  HttpHeaders headers;
  // Set before the receiver is asked, so a head it turns down still counts as delivered and yields
  // `stopped`, not `no_head`.
  bool head_delivered = false;
  bool stopped = false;
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    exchange.status = http_status_of(line);
    // A new status line starts a new head, so fields of an interim one do not mix with the final
    // ones.
    exchange.headers.clear();
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    // Interim 1xx heads are followed by the real one; only a final head is reported.
    if (exchange.status >= 200 && !exchange.head_delivered) {
      exchange.head_delivered = true;
      if (!exchange.receiver->head(exchange.status, exchange.headers)) {
        exchange.stopped = true;
        return 0;  // libcurl ends the request
      }
    }
    return length;
  }
  // Split at the first colon, so a value may hold more of them; a line without one is skipped.
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim_blanks(line.substr(colon + 1))));
  }
  return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (!exchange.head_delivered) return length;
  if (!exchange.receiver->body(std::string_view(data, length))) {
    exchange.stopped = true;
    return 0;  // CURL_WRITEFUNC_ERROR: libcurl ends the request
  }
  return length;
}

}  // namespace

// Lives on the heap because libcurl keeps its address for the lock callbacks; moving the client
// must not move it.
struct MediaDownloadClient::Shared {
  MediaLimits limits;
  CurlShare share;
  // One lock per kind of data that libcurl shares between the requests of the run.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The kind of data is the index of its mutex. The access mode is ignored, so readers exclude
  // each other too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

MediaDownloadClient::MediaDownloadClient(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
// Defaulted here, where `Shared` is complete, as `unique_ptr` needs for its deletion. A moved-from
// client has no share, and its `get` answers `no_head`.
MediaDownloadClient::MediaDownloadClient(MediaDownloadClient&&) noexcept = default;
MediaDownloadClient& MediaDownloadClient::operator=(MediaDownloadClient&&) noexcept = default;
MediaDownloadClient::~MediaDownloadClient() = default;

Result<MediaDownloadClient> build_media_download_client(const MediaLimits& limits) {
  if (!curl_ready()) return fail(kDownloadNotPrepared);
  auto shared = std::make_unique<MediaDownloadClient::Shared>();
  shared->limits = limits;
  shared->share.reset(curl_share_init());
  CURLSH* share = shared->share.get();
  if (share == nullptr) return fail(kDownloadNotPrepared);
  bool set = true;
  // Set before any request is attached: libcurl refuses changes to a share in use. The first
  // option that fails skips the rest.
  set = set && curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &MediaDownloadClient::Shared::lock) == CURLSHE_OK;
  set = set && curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &MediaDownloadClient::Shared::unlock) == CURLSHE_OK;
  set = set && curl_share_setopt(share, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK;
  set = set && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  set = set && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  set = set && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
  if (!set) return fail(kDownloadNotPrepared);
  return MediaDownloadClient(std::move(shared));
}

MediaOutcome MediaDownloadClient::get(const std::string& url, const HttpHeaders& headers,
                                      MediaReceiver& receiver) {
  if (!shared_) return MediaOutcome::no_head;
  CurlEasy easy(curl_easy_init());
  if (!easy) return MediaOutcome::no_head;

  // libcurl keeps only a pointer to the list, so it must live until the transfer is over; the same
  // holds for `exchange`.
  CurlHeaderList list;
  for (const auto& [name, value] : headers) {
    // A CR or LF in a value would end its line and start a header of the value's choosing.
    if (!fits_header_line(name) || !fits_header_line(value)) return MediaOutcome::no_head;
    if (!append_curl_header(list, name, value)) return MediaOutcome::no_head;
  }

  Exchange exchange;
  exchange.receiver = &receiver;
  CURL* e = easy.get();
  bool set = true;
  set = set && curl_easy_setopt(e, CURLOPT_SHARE, shared_->share.get()) == CURLE_OK;
  set = set && set_common_transfer_options(e);
  set = set && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, curl_milliseconds(shared_->limits.connect)) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, curl_milliseconds(shared_->limits.total)) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_data) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  if (!set) return MediaOutcome::no_head;

  const CURLcode outcome = curl_easy_perform(e);
  if (!exchange.head_delivered) return MediaOutcome::no_head;
  // Order matters: a receiver that ends the request makes libcurl report a write error, which
  // would read as `failed` if `stopped` were not tested first.
  if (exchange.stopped) return MediaOutcome::stopped;
  return outcome == CURLE_OK ? MediaOutcome::ended : MediaOutcome::failed;
}

}  // namespace tambolin
