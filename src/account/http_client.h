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
    complete,       // head and whole body
  };
  Stage stage = Stage::no_reply_head;
  long status = 0;
  std::string body;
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

  HttpReply post(const std::string& url, const HttpHeaders& headers, std::string_view body);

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
