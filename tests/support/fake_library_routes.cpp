#include "support/fake_library_routes.h"

#include <utility>

namespace tambolin::testing {

FakeLibraryRoutes::FakeLibraryRoutes(FakeService& service)
    : service_(&service), state_(std::make_shared<State>()) {
  service.route("POST", "/api/app-home.php", [state = state_](const HttpRequest& request) {
    std::shared_ptr<Gate> gate;
    {
      const std::lock_guard lock(state->mutex);
      gate = state->gate;
    }
    if (gate) gate->pass();

    const auto body = parse_json(request.body);
    if (!body || !body->is_object()) {
      return ScriptedReply::json({{"ok", false}, {"message", "Solicitud inválida."}}, 400);
    }
    const Json token = body->value("id_token", Json());
    const std::string* token_text = token.get_ptr<const std::string*>();
    if (token_text == nullptr) {
      return ScriptedReply::json({{"ok", false}, {"message", "Inicia sesión nuevamente."}}, 401);
    }
    const std::lock_guard lock(state->mutex);
    const auto home = state->homes.find(*token_text);
    if (home != state->homes.end()) return ScriptedReply::json(home->second);
    if (state->default_home && !token_text->empty()) return ScriptedReply::json(*state->default_home);
    return ScriptedReply::json({{"ok", false}, {"message", "Tu sesión expiró."}}, 401);
  });
}

void FakeLibraryRoutes::set_home(const std::string& id_token, Json home) {
  const std::lock_guard lock(state_->mutex);
  state_->homes[id_token] = std::move(home);
}

void FakeLibraryRoutes::set_default_home(Json home) {
  const std::lock_guard lock(state_->mutex);
  state_->default_home = std::move(home);
}

void FakeLibraryRoutes::hold_home_requests(std::shared_ptr<Gate> gate) {
  const std::lock_guard lock(state_->mutex);
  state_->gate = std::move(gate);
}

}  // namespace tambolin::testing
