#include "loopback_readers.h"

#include <optional>

#include "audio_serving/imported_audio_responder.h"
#include "audio_serving/proxy_request.h"
#include "fuzz_input.h"

namespace tambolin::fuzz {

void read_loopback_request_head(std::string_view held) {
  const auto request = check_proxy_request(held, "0123456789abcdef", 49152);
  if (request && request->range) {
    require(is_acceptable_range(*request->range), "a passed request carries an acceptable range");
  }
}

void read_range_value(std::string_view value) {
  (void)is_acceptable_range(value);
  (void)normalize_range_header(value);
  (void)normalize_range_header(std::nullopt);
}

}  // namespace tambolin::fuzz
