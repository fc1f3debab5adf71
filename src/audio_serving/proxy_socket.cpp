#include "audio_serving/proxy_socket.h"

#include "platform/loopback_connection.h"

namespace tambolin {

// The proxy's answers are the shared loopback listener's: the same writes, the same refusal.
bool send_all_to(int fd, std::string_view data) { return send_all(fd, data); }

void write_proxy_error(int fd, std::uint16_t status) { send_bare_status(fd, status); }

}  // namespace tambolin
