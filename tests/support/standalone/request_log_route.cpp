#include "support/standalone/request_log_route.h"

namespace tambolin::testing {

void install_request_log_route(FakeService& service) {
  // The route belongs to the service, which outlives every request it serves.
  service.route("GET", kRequestLogPath, [&service](const HttpRequest&) {
    Json log = Json::array();
    for (const HttpRequest& request : service.requests()) {
      if (request.path == kRequestLogPath) continue;
      log.push_back(Json{{"method", request.method},
                         {"path", request.path},
                         {"query", request.query},
                         {"body", request.body}});
    }
    return ScriptedReply::json(log);
  });
}

}  // namespace tambolin::testing
