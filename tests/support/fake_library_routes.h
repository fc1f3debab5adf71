#pragma once
// The library endpoints of the fake service: /api/app-home.php answers the home record of the
// account whose identity token the request body carries.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "support/fake_library_records.h"
#include "support/fake_service.h"
#include "support/gate.h"

namespace tambolin::testing {

class FakeLibraryRoutes {
 public:
  // Registers the routes on `service`; they stay valid after this object goes.
  explicit FakeLibraryRoutes(FakeService& service);

  // The reply for requests carrying `id_token` (a JSON object, or any value to test odd replies).
  void set_home(const std::string& id_token, Json home);
  // The reply for requests whose token was not given a home of its own; without one such
  // requests are refused with a 401, as an expired token is.
  void set_default_home(Json home);
  // Home requests wait at this gate before they are answered.
  void hold_home_requests(std::shared_ptr<Gate> gate);

  // The API base address to put in the settings: the service's address followed by "/api".
  // Valid once the service has started.
  std::string api_base() const { return service_->base_url() + "/api"; }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, Json> homes;
    std::optional<Json> default_home;
    std::shared_ptr<Gate> gate;
  };
  FakeService* service_;  // not owned; outlives this object in every use
  std::shared_ptr<State> state_;
};

}  // namespace tambolin::testing
