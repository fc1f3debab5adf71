#pragma once
// The blocking HTTP client of one playlist download: GET requests whose reply head and body
// are handed to a receiver as they arrive, so that audio is never held whole in memory. One
// client serves every item of a run; the run's workers may use it at the same time.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "account/http_client.h"
#include "core/result.h"

namespace tambolin {

inline constexpr const char* kDownloadNotPrepared = "No pudimos preparar la descarga.";

struct MediaLimits {
  std::chrono::milliseconds connect{12'000};  // to set up the connection
  std::chrono::milliseconds total{600'000};   // for the whole request, body included
};

// Told about one reply, on the thread that sent the request.
class MediaReceiver {
 public:
  virtual ~MediaReceiver() = default;
  // The final reply head (interim 1xx heads are not reported), header values trimmed of
  // surrounding blanks. Returning false ends the request without reading the body.
  virtual bool head(long status, const HttpHeaders& headers) = 0;
  // The next piece of the body. Returning false ends the request without reading further.
  virtual bool body(std::string_view piece) = 0;
};

enum class MediaOutcome {
  no_head,   // not sent, or no reply head before a limit
  stopped,   // the receiver ended it
  ended,     // the whole body arrived
  failed,    // the head arrived but the body broke off (a limit, a lost connection)
};

class MediaDownloadClient {
 public:
  MediaDownloadClient(MediaDownloadClient&&) noexcept;
  MediaDownloadClient& operator=(MediaDownloadClient&&) noexcept;
  MediaDownloadClient(const MediaDownloadClient&) = delete;
  MediaDownloadClient& operator=(const MediaDownloadClient&) = delete;
  ~MediaDownloadClient();

  // A header name or value holding a control character (CR, LF, NUL, ...) is never sent: the
  // request is not made and the outcome is `no_head`.
  MediaOutcome get(const std::string& url, const HttpHeaders& headers, MediaReceiver& receiver);

 private:
  friend Result<MediaDownloadClient> build_media_download_client(const MediaLimits& limits);
  struct Shared;
  explicit MediaDownloadClient(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

// Certificate checks on, only http and https, proxies from the environment, no redirects.
// Fails with "No pudimos preparar la descarga.".
Result<MediaDownloadClient> build_media_download_client(const MediaLimits& limits);

}  // namespace tambolin
