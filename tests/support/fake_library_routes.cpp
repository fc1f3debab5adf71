#include "support/fake_library_routes.h"

#include <utility>

#include "support/fake_library_changes.h"

namespace tambolin::testing {

struct FakeLibraryRoutes::State {
  mutable std::mutex mutex;
  AccountResolver resolver;
  std::map<std::string, Json> homes;  // account -> library
  std::optional<Json> default_home;
  std::map<std::string, std::shared_ptr<Gate>> gates;
  std::map<std::string, std::deque<ScriptedReply>> scripted;
  std::vector<Json> notices;
  std::vector<Json> play_events;

  std::shared_ptr<Gate> gate_of(const std::string& path) const {
    const std::lock_guard lock(mutex);
    const auto found = gates.find(path);
    return found == gates.end() ? nullptr : found->second;
  }
};

namespace {

using Change = ScriptedReply (*)(Json&, const Json&);

ScriptedReply expired() {
  return ScriptedReply::json({{"ok", false}, {"message", "Tu sesión expiró."}}, 401);
}

}  // namespace

FakeLibraryRoutes::FakeLibraryRoutes(FakeService& service)
    : service_(&service), state_(std::make_shared<State>()) {
  // Every route: the gate, the body, the token's account, a scripted reply, then its own work
  // on the account's library under the lock.
  auto add = [&service, state = state_](const char* path,
                                        std::function<ScriptedReply(State&, Json&, const Json&)> work) {
    service.route("POST", path, [state, path = std::string(path), work](const HttpRequest& request) {
      if (auto gate = state->gate_of(path)) gate->pass();
      const auto body = parse_json(request.body);
      if (!body || !body->is_object()) {
        return ScriptedReply::json({{"ok", false}, {"message", "Solicitud inválida."}}, 400);
      }
      const Json token = body->value("id_token", Json());
      const std::string* token_text = token.get_ptr<const std::string*>();
      if (token_text == nullptr) {
        return ScriptedReply::json({{"ok", false}, {"message", "Inicia sesión nuevamente."}}, 401);
      }
      AccountResolver resolver;
      {
        const std::lock_guard lock(state->mutex);
        resolver = state->resolver;
      }
      // Resolved outside this lock: the resolver may take locks of its own.
      const std::optional<std::string> account = resolver ? resolver(*token_text) : std::optional(*token_text);
      if (!account) return expired();

      const std::lock_guard lock(state->mutex);
      auto home = state->homes.find(*account);
      if (home == state->homes.end()) {
        if (!state->default_home || token_text->empty()) return expired();
        home = state->homes.emplace(*account, *state->default_home).first;
      }
      if (auto scripted = state->scripted.find(path); scripted != state->scripted.end() && !scripted->second.empty()) {
        ScriptedReply reply = std::move(scripted->second.front());
        scripted->second.pop_front();
        return reply;
      }
      return work(*state, home->second, *body);
    });
  };

  add(kHomePath, [](State&, Json& home, const Json&) { return ScriptedReply::json(home); });
  auto change = [](Change apply) {
    return [apply](State&, Json& home, const Json& body) {
      if (!home.is_object()) return ScriptedReply::json({{"ok", false}, {"message", "Biblioteca no disponible."}}, 500);
      return apply(home, body);
    };
  };
  add(kCreatePath, change(create_playlist_change));
  add(kUpdatePath, change(update_playlist_change));
  add(kManagePath, change(manage_playlist_change));
  add(kLocalTracksPath, change(local_tracks_change));
  add(kPadPath, change(pad_assign_change));
  add(kNoticesPath, [](State& s, Json&, const Json&) {
    return ScriptedReply::json({{"ok", true}, {"notices", s.notices}});
  });
  add(kBalancePath, [](State&, Json& home, const Json&) {
    const Json cents = home.is_object() ? home.value("balance_cents", Json(0)) : Json(0);
    return ScriptedReply::json({{"ok", true}, {"balance_cents", cents}});
  });
  add(kPlayEventsPath, [](State& s, Json&, const Json& body) {
    Json accepted = Json::array();
    const Json events = body.value("events", Json());
    if (!events.is_array()) return ScriptedReply::json({{"ok", false}, {"message", "Solicitud inválida."}}, 400);
    for (const Json& event : events) {
      const Json id = event.is_object() ? event.value("event_id", Json()) : Json();
      if (!id.is_string()) continue;
      s.play_events.push_back(event);
      accepted.push_back(id);
    }
    return ScriptedReply::json({{"ok", true}, {"accepted", accepted}});
  });
}

void FakeLibraryRoutes::resolve_accounts_with(AccountResolver resolver) {
  const std::lock_guard lock(state_->mutex);
  state_->resolver = std::move(resolver);
}

void FakeLibraryRoutes::set_home(const std::string& account, Json home) {
  const std::lock_guard lock(state_->mutex);
  state_->homes[account] = std::move(home);
}

void FakeLibraryRoutes::set_default_home(Json home) {
  const std::lock_guard lock(state_->mutex);
  state_->default_home = std::move(home);
}

std::optional<Json> FakeLibraryRoutes::home_of(const std::string& account) const {
  const std::lock_guard lock(state_->mutex);
  const auto found = state_->homes.find(account);
  if (found == state_->homes.end()) return std::nullopt;
  return found->second;
}

void FakeLibraryRoutes::hold_requests(const std::string& path, std::shared_ptr<Gate> gate) {
  const std::lock_guard lock(state_->mutex);
  state_->gates[path] = std::move(gate);
}

void FakeLibraryRoutes::script_next(const std::string& path, ScriptedReply reply) {
  const std::lock_guard lock(state_->mutex);
  state_->scripted[path].push_back(std::move(reply));
}

void FakeLibraryRoutes::add_notice(Json notice) {
  const std::lock_guard lock(state_->mutex);
  state_->notices.push_back(std::move(notice));
}

std::vector<Json> FakeLibraryRoutes::stored_play_events() const {
  const std::lock_guard lock(state_->mutex);
  return state_->play_events;
}

}  // namespace tambolin::testing
