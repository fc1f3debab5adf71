#pragma once
// One HTTP client per request, on libcurl: certificate checks on, only http and https,
// proxies from the environment, one total time limit.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tambolin {

inline constexpr const char* kSecureConnectionUnavailable = "No pudimos preparar la conexión segura.";

// How far a request got. Callers decide from this and the status alone.
struct HttpReply {
  enum class Stage {
    no_reply_head,  // not sent, or no reply head before the limit
    body_failed,    // the head arrived (status known) but the body did not arrive whole
    head_only,      // the head arrived and its body was not wanted, so it was not read
    complete,       // head and whole body
  };
  Stage stage = Stage::no_reply_head;
  long status = 0;
  std::string body;
};

// Which replies' bodies the caller reads. A body that is not wanted is not waited for: the
// exchange ends once the reply head has arrived, so a service that sends a head and then stalls
// cannot hold back an answer that depends on the status alone.
enum class BodyWanted {
  always,
  on_success,  // only with a status from 200 to 299
  on_refusal,  // only with any other status
};

// The most a reply body may hold, far above any real record. A longer body is cut off and the
// reply counts as body_failed: nothing reads or keeps a body that could exhaust memory.
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{32} * 1024 * 1024;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  HttpReply post(const std::string& url, const HttpHeaders& headers, std::string_view body,
                 BodyWanted wanted = BodyWanted::always);

 private:
  friend Result<HttpClient> build_http_client(std::chrono::milliseconds total_limit);
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// A new client whose every request must finish within `total_limit`.
// Fails with "No pudimos preparar la conexión segura.".
Result<HttpClient> build_http_client(std::chrono::milliseconds total_limit);

}  // namespace tambolin
