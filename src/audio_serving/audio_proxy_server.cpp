/*
 * Ties a freshly generated token to a loopback listener and turns each accepted head into one
 * relay call. The callback given to the listener checks the head and returns either a refusal
 * status or a second callback that owns the checked request. That second callback gathers the
 * session, device id and upstream client in turn, and the first one missing decides the status.
 */
#include "audio_serving/audio_proxy_server.h"

#include <utility>

#include "account/device_id.h"
#include "audio_serving/proxy_request.h"
#include "core/uuid.h"

namespace tambolin {
namespace {

// The work of a request that passed every check of its head, on the request's own thread.
// Failure texts stay here: the page only ever sees the status.
void serve_proxy_request(const AudioProxyContext& context, const ProxyRequest& request,
                         const LoopbackConnection& connection) {
  const Result<SignedInSession> session = current_session(context.session.get());
  // The relay needs the id token by value, so a session without one is refused like no session.
  if (!session || !session->id_token) return connection.refuse(401);
  const Result<std::string> device_id = load_device_id(context.app);
  if (!device_id) return connection.refuse(503);
  // Calling an empty std::function throws, so it is tested before the call.
  if (!context.upstream) return connection.refuse(503);
  const auto client = context.upstream();
  if (!client || !*client) return connection.refuse(503);

  (*client)->relay(UpstreamFetch{.api_base = context.app.settings.api_base,
                                 .item_id = request.item_id,
                                 .range = request.range,
                                 .window_start = request.window_start,
                                 .id_token = *session->id_token,
                                 .device_id = *device_id},
                   connection);
}

}  // namespace

AudioProxyServer::AudioProxyServer(ProxyServer address, std::unique_ptr<LoopbackHttpServer> server)
    : address_(std::move(address)), server_(std::move(server)) {}

AudioProxyServer::~AudioProxyServer() = default;

void AudioProxyServer::stop() { server_->stop(); }

Result<std::unique_ptr<AudioProxyServer>> AudioProxyServer::start(AudioProxyContext context) {
  std::string token = new_uuid_v4();
  // Copied out before the context moves into the callback: argument evaluation order is
  // unspecified, so reading it inside the call could see a moved-from object.
  const LoopbackServerLimits limits = context.limits;
  // Each request's thread gets its own copy of the context (the application handle among it).
  auto server = LoopbackHttpServer::start(
      [context = std::move(context), token](LoopbackRequest head) {
        ProxyRequestCheck checked = check_proxy_request(head.held, token, head.port);
        if (!checked) return LoopbackVerdict::refuse(checked.error());
        return LoopbackVerdict::answer([context, request = std::move(*checked)](const LoopbackConnection& connection) {
          serve_proxy_request(context, request, connection);
        });
      },
      limits, kAudioProxyStartFailed);
  if (!server) return fail(server.error());
  // The callback captured its own copy of the token, so moving this one leaves its check intact.
  ProxyServer address{.token = std::move(token), .port = (*server)->port()};
  return std::unique_ptr<AudioProxyServer>(new AudioProxyServer(std::move(address), std::move(*server)));
}

}  // namespace tambolin
