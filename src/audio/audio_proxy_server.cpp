#include "audio/audio_proxy_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "account/device_id.h"
#include "audio/proxy_request.h"
#include "audio/proxy_socket.h"
#include "core/uuid.h"

namespace tambolin {
namespace {

constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kReadPiece = 1024;
// After the system refused an accept for want of descriptors or memory, a pause instead of a
// busy loop of refusals.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);

// What every connection thread gets its own copy of.
struct ConnectionSetup {
  AudioProxyContext context;
  std::string token;
  std::uint16_t port = 0;
};

timeval timeval_of(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit - seconds);
  return timeval{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micros.count())};
}

// Each setting may fail; the connection is served anyway.
void tune_connection(int fd, const AudioProxyContext& context) {
  const timeval read_limit = timeval_of(context.read_limit);
  const timeval write_limit = timeval_of(context.write_limit);
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

enum class HeadRead { complete, silent_end, too_large };

// Reads until the held bytes contain CR LF CR LF. The size is tested right after each read,
// before the end marker is looked for, so a read that passes the cap is refused even when the
// marker arrived in it.
HeadRead read_head(int fd, std::string& held) {
  char piece[kReadPiece];
  for (;;) {
    if (held.size() >= 4 && held.find("\r\n\r\n") != std::string::npos) return HeadRead::complete;
    const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return HeadRead::silent_end;  // error, read time-out or end of stream
    held.append(piece, static_cast<std::size_t>(got));
    if (held.size() > kHeadLimit) return HeadRead::too_large;
  }
}

void serve_proxy_connection(const ProxySocket& connection, const ConnectionSetup& setup) {
  const int fd = connection.fd();
  tune_connection(fd, setup.context);

  std::string held;
  switch (read_head(fd, held)) {
    case HeadRead::silent_end: return;
    case HeadRead::too_large: return write_proxy_error(fd, 431);
    case HeadRead::complete: break;
  }
  const ProxyRequestCheck request = check_proxy_request(held, setup.token, setup.port);
  if (!request) return write_proxy_error(fd, request.error());

  // Failure texts stay here: the page only ever sees the status.
  const Result<SignedInSession> session = current_session(setup.context.session.get());
  if (!session || !session->id_token) return write_proxy_error(fd, 401);
  const Result<std::string> device_id = load_device_id(setup.context.app);
  if (!device_id) return write_proxy_error(fd, 503);
  if (!setup.context.upstream) return write_proxy_error(fd, 503);
  const auto client = setup.context.upstream();
  if (!client || !*client) return write_proxy_error(fd, 503);

  (*client)->relay(UpstreamFetch{.api_base = setup.context.app.settings.api_base,
                                 .item_id = request->item_id,
                                 .range = request->range,
                                 .id_token = *session->id_token,
                                 .device_id = *device_id},
                   fd);
}

}  // namespace

struct AudioProxyServer::Listener {
  explicit Listener(int listen_fd) : socket(listen_fd) {}
  ~Listener() {
    stopping = true;
    ::shutdown(socket.fd(), SHUT_RDWR);  // wakes the blocked accept
    if (thread.joinable()) thread.join();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void accept_proxy_connections(const ConnectionSetup& setup) {
    while (!stopping) {
      const int fd = ::accept4(socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping) return;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(kAcceptBackOff);
        }
        continue;  // a failed accept is dropped; the next one may work
      }
      auto connection = std::make_shared<ProxySocket>(fd);
      try {
        std::thread([connection, setup] { serve_proxy_connection(*connection, setup); }).detach();
      } catch (const std::system_error&) {
        // No thread for it: the connection closes unanswered when `connection` goes.
      }
    }
  }

  ProxySocket socket;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

AudioProxyServer::AudioProxyServer(ProxyServer address, std::shared_ptr<Listener> listener)
    : address_(std::move(address)), listener_(std::move(listener)) {}

AudioProxyServer::~AudioProxyServer() = default;

Result<std::unique_ptr<AudioProxyServer>> AudioProxyServer::start(AudioProxyContext context) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(kAudioProxyStartFailed);
  auto listener = std::make_shared<Listener>(fd);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system chooses
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    return fail(kAudioProxyStartFailed);
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(kAudioProxyStartFailed);
  }

  ProxyServer server{.token = new_uuid_v4(), .port = ntohs(address.sin_port)};
  ConnectionSetup setup{std::move(context), server.token, server.port};
  try {
    Listener* raw = listener.get();  // the listener joins this thread before it goes
    listener->thread = std::thread([raw, setup = std::move(setup)] { raw->accept_proxy_connections(setup); });
  } catch (const std::system_error&) {
    return fail(kAudioProxyStartFailed);
  }
  return std::unique_ptr<AudioProxyServer>(new AudioProxyServer(std::move(server), std::move(listener)));
}

}  // namespace tambolin
