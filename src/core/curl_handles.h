#pragma once
// Owning handles and shared set-up for libcurl, used by every HTTP client of the program.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tambolin {

// libcurl wants its global state set up once per process before the first handle.
bool curl_ready();

struct CurlEasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlShareDeleter {
  void operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }
};
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;

struct CurlHeaderListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListDeleter>;

// Adds "name: value" to the list (an empty value is still sent); false when memory runs out.
bool append_curl_header(CurlHeaderList& list, const std::string& name, const std::string& value);

// A time limit as libcurl takes it. libcurl reads 0 as "no limit", so the smallest is 1 ms.
long curl_milliseconds(std::chrono::milliseconds limit);

// The options every transfer of the program carries: no signals, http and https only, no
// redirect followed, a proxy tunnel's own head never taken for the server's, and the server's
// certificate and name checked. False when libcurl refused one.
bool set_common_transfer_options(CURL* easy);

// The status code of a reply's status line as libcurl hands it over ("HTTP/1.1 206 Partial
// Content", "HTTP/2 200"; the line end may be there): the digits after the first space, at most
// three. 0 when the line has no space or a character among those three is not a digit.
long http_status_of(std::string_view status_line);

}  // namespace tambolin
