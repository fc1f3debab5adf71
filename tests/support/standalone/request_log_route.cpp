#include "support/standalone/request_log_route.h"

namespace tambolin::testing {

void install_request_log_route(FakeService& service) {
  // The route belongs to the service, which outlives every request it serves.
  service.route("GET", kRequestLogPath, [&service](const HttpRequest&) {
    Json log = Json::array();
    for (const HttpRequest& request : service.requests()) {
      // The test's own requests to the fake service are not the program's.
      if (request.path.starts_with(kFakeControlPrefix)) continue;
      Json headers = Json::array();
      for (const auto& [name, value] : request.headers) headers.push_back(Json::array({name, value}));
      log.push_back(Json{{"method", request.method},
                         {"path", request.path},
                         {"query", request.query},
                         {"headers", headers},
                         {"body", request.body}});
    }
    return ScriptedReply::json(log);
  });
}

}  // namespace tambolin::testing
