#pragma once
// The readers of the loopback listeners' requests that the fuzz targets feed. The targets call
// only these two functions, so they follow when the listeners' parsing moves elsewhere.
#include <string_view>

namespace tambolin::fuzz {

// Everything read from one connection up to and including the blank line ending the head.
void read_loopback_request_head(std::string_view held);

// The value of one Range header.
void read_range_value(std::string_view value);

}  // namespace tambolin::fuzz
