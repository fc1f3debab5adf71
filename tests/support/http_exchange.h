#pragma once
// What the fake service sees of a request and what a route tells it to answer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tambolin::testing {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived: the target split at '?', headers in order with their names as
// sent, the body byte for byte.
struct HttpRequest {
  std::string method;
  std::string path;
  std::string query;
  HeaderFields headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// A scripted answer of a route.
struct ScriptedReply {
  enum class Kind {
    full,             // status, headers and the whole body
    never_answer,     // read the request, then say nothing until the client hangs up
    head_then_stall,  // the head promising `announced_length` body bytes, `body`, then nothing
  };
  Kind kind = Kind::full;
  int status = 200;
  HeaderFields headers;
  std::string body;
  std::size_t announced_length = 0;
  // A `full` reply's body leaves at this many bytes a second, as over a slow link; 0: at once.
  std::size_t body_bytes_per_second = 0;

  static ScriptedReply json(const Json& value, int status = 200);
  static ScriptedReply text(int status, std::string content_type, std::string body);
  static ScriptedReply empty(int status);
  static ScriptedReply never_answer();
  static ScriptedReply head_then_stall(int status, std::string sent_part, std::size_t announced_length);
};

bool same_header_name(std::string_view a, std::string_view b);

}  // namespace tambolin::testing
