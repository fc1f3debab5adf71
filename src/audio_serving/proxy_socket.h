#pragma once
// The writes every answer of the loopback proxy is made of, on the page's connection.
#include <cstdint>
#include <string_view>

namespace tambolin {

// Writes all of `data`; false on any failure (the peer gone, or the write time-out). Never
// raises SIGPIPE.
bool send_all_to(int fd, std::string_view data);

// The bare refusal "HTTP/1.1 <code> Error" with an empty body; a failure to write is ignored.
void write_proxy_error(int fd, std::uint16_t status);

}  // namespace tambolin
