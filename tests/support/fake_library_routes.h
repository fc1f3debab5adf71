#pragma once
// The library endpoints of the fake service under /api: the home record, the sync endpoints,
// pads, notices, balance and play events. Each account's library lives in memory and takes the
// changes the program pushes, so the next home record shows them.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_library_records.h"
#include "support/fake_service.h"
#include "support/gate.h"

namespace tambolin::testing {

class FakeLibraryRoutes {
 public:
  // Paths as the routes serve them.
  static constexpr const char* kHomePath = "/api/app-home.php";
  static constexpr const char* kCreatePath = "/api/app-create-playlist.php";
  static constexpr const char* kUpdatePath = "/api/app-update-playlist.php";
  static constexpr const char* kManagePath = "/api/app-manage-playlist.php";
  static constexpr const char* kLocalTracksPath = "/api/app-local-tracks.php";
  static constexpr const char* kPadPath = "/api/app-pad-assign.php";
  static constexpr const char* kNoticesPath = "/api/app-notices.php";
  static constexpr const char* kBalancePath = "/api/app-balance.php";
  static constexpr const char* kPlayEventsPath = "/api/app-local-play-events.php";

  // Names the account an identity token belongs to; nullopt refuses the token with a 401.
  using AccountResolver = std::function<std::optional<std::string>(const std::string& id_token)>;

  // Registers the routes on `service`; they stay valid after this object goes.
  explicit FakeLibraryRoutes(FakeService& service);

  // By default a token names an account of its own (the token itself); with a resolver, tokens
  // of one account (renewed ones included) share its library.
  void resolve_accounts_with(AccountResolver resolver);

  // The library of `account` (a JSON object, or any value to test odd replies).
  void set_home(const std::string& account, Json home);
  // The library that an account without one of its own starts from (a copy per account);
  // without it such requests are refused with a 401, as an expired token is.
  void set_default_home(Json home);
  // The account's current library; nullopt when it has none yet.
  std::optional<Json> home_of(const std::string& account) const;

  // Requests to `path` (one of the paths above) wait at this gate before they are answered.
  void hold_requests(const std::string& path, std::shared_ptr<Gate> gate);
  void hold_home_requests(std::shared_ptr<Gate> gate) { hold_requests(kHomePath, std::move(gate)); }
  // The next request to `path` with a valid token gets `reply` instead of its normal answer and
  // changes nothing; several scripted replies for one path are used in order.
  void script_next(const std::string& path, ScriptedReply reply);

  // A notice for every account, listed by the notices endpoint in the order added.
  void add_notice(Json notice);
  // The play events every account has sent and the service stored, in order of arrival.
  std::vector<Json> stored_play_events() const;

  // The API base address to put in the settings: the service's address followed by "/api".
  // Valid once the service has started.
  std::string api_base() const { return service_->base_url() + "/api"; }

 private:
  struct State;
  FakeService* service_;  // not owned; outlives this object in every use
  std::shared_ptr<State> state_;
};

}  // namespace tambolin::testing
