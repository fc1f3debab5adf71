#pragma once
// A bare HTTP client for tests that must send exactly the bytes they choose (odd methods,
// repeated headers, broken heads) and see exactly the bytes that came back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_exchange.h"

namespace tambolin::testing {

// What came back before the server closed the connection.
struct RawReply {
  std::string raw;         // every byte received
  bool answered = false;   // a whole head arrived
  int status = 0;
  std::string status_line;
  HeaderFields headers;    // in order, names as sent
  std::string body;        // everything after the head

  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// Connects to 127.0.0.1:`port`, sends `request` as is, and reads until the server closes.
// Gives up reading after `patience` (a guard against a hanging test).
RawReply exchange_raw(std::uint16_t port, std::string_view request, int patience_seconds = 30);

// "GET <target> HTTP/1.1" with Host 127.0.0.1:<port>, "Connection: close" and `extra_headers`
// (each line ended by CR LF).
std::string get_request(std::uint16_t port, std::string_view target, std::string_view extra_headers = "");

}  // namespace tambolin::testing
