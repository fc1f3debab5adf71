#pragma once
// The readers of the loopback listeners' requests, and of the service's replies that the audio
// proxy reads, that the fuzz targets feed. The targets call only these functions, so they
// follow when the parsing moves elsewhere.
#include <string_view>

namespace tambolin::fuzz {

// Everything read from one connection up to and including the blank line ending the head.
void read_loopback_request_head(std::string_view held);

// The value of one Range header, and of one Content-Range header of the service.
void read_range_value(std::string_view value);

// The first bytes of the service's answer for an item, or bytes from inside it: where a source
// that starts inside the item begins.
void read_media_bytes(std::string_view bytes);

}  // namespace tambolin::fuzz
