#pragma once
// The loopback proxy's fetch from the service's media endpoint, relayed to the page on the same
// connection as it arrives.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/curl_transfer_pool.h"
#include "core/result.h"
#include "platform/loopback_connection.h"

namespace tambolin {

inline constexpr const char* kAudioClientUnavailable = "No pudimos preparar el audio.";

struct UpstreamLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{600'000};  // the whole request, body included
};

// One request to the media endpoint.
struct UpstreamFetch {
  std::string api_base;               // the service's API base address
  std::string item_id;                // already checked: ASCII letters, digits, "-" and "_"
  std::optional<std::string> range;   // the page's Range value, already checked
  std::optional<std::uint32_t> window_start;  // millionths skipped by a windowed source
  std::string id_token;
  std::string device_id;
};

// A blocking client for the media endpoint, shared by every connection: each request gets its
// own transfer, lent to it alone, so connections never wait for each other. Finished requests
// leave their connection to the service open for the next one.
class UpstreamClient {
 public:
  // Fails with "No pudimos preparar el audio.".
  static Result<std::shared_ptr<const UpstreamClient>> build(UpstreamLimits limits);

  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // Sends the request and writes the whole answer to the page's connection: the relayed head
  // and body, or a bare error (502 when no reply head arrived or the type is not audio; the
  // service's status, or 400, for any status but 200 and 206). A failure while copying the
  // body ends the answer early; so does the listener's stop, which aborts the transfer at once.
  // A windowed source (proxy_window.h) first asks the service for the item's first 10 bytes
  // and for the bytes around its rough start; the page then gets 502 when the service does not
  // answer ranges or no frame is found there, and 416 when its range starts past the source.
  void relay(const UpstreamFetch& fetch, const LoopbackConnection& page) const;

 private:
  // A track and six pads can play at once.
  static constexpr std::size_t kIdleUpstreamTransfers = 8;

  explicit UpstreamClient(UpstreamLimits limits);

  UpstreamLimits limits_;
  mutable CurlTransferPool transfers_;  // thread-safe; lending changes no observable state
};

// The process's one client (connect 10 s, request 600 s), built on the first call; a failed
// build is kept and answered to every later call.
Result<std::shared_ptr<const UpstreamClient>> proxy_http_client();

}  // namespace tambolin
