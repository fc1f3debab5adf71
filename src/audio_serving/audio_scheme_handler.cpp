#include "audio_serving/audio_scheme_handler.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "audio_serving/imported_audio_responder.h"
#include "library/local_id.h"
#include "audio_serving/offline_audio_responder.h"

namespace tambolin {
namespace {

AudioResponse preflight_response() {
  return AudioResponse{204,
                       {{"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Allow-Methods", "GET, OPTIONS"},
                        {"Access-Control-Allow-Headers", "Range"}},
                       {}};
}

bool is_range_header(std::string_view name) {
  constexpr std::string_view kRange = "range";
  return name.size() == kRange.size() &&
         std::ranges::equal(name, kRange, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool is_visible_or_tab(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 9 || (byte >= 32 && byte <= 126);
}

// Who is signed in, without the home view: copying a whole library for every request of a
// playing track would cost more than the audio it serves.
std::optional<SignedInSession> signed_in_account(Session& session) {
  auto held = session.lock();
  if (!held || !held->signed_in()) return std::nullopt;
  const SignedInSession& now = *held->signed_in();
  return SignedInSession{now.email, now.id_token, std::nullopt, now.key};
}

}  // namespace

AudioResponse audio_status_response(int status) {
  return AudioResponse{status, {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}}, {}};
}

std::string_view audio_item_id_from_path(std::string_view path) {
  // The shells hand over the path without its query; one that slipped through is not the id.
  path = path.substr(0, path.find('?'));
  const auto first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view{} : path.substr(first);
}

std::optional<std::string> usable_range_value(const HeaderList& headers) {
  const auto range = std::ranges::find_if(headers, [](const auto& h) { return is_range_header(h.first); });
  if (range == headers.end()) return std::nullopt;
  if (!std::ranges::all_of(range->second, is_visible_or_tab)) return std::nullopt;
  return range->second;
}

AudioResponse handle_audio_request(const AppHandle& app, Session& session,
                                   const AudioRequest& request,
                                   const OfflineItemResponder& serve_offline) {
  if (!request.from_main_view) return audio_status_response(403);
  if (request.method == "OPTIONS") return preflight_response();
  if (request.method != "GET") return audio_status_response(405);

  const std::string_view item_id = audio_item_id_from_path(request.path);
  if (!is_valid_item_id(item_id)) return audio_status_response(400);

  // The lock is held only for the copy; no lock is held while files are read.
  const auto signed_in = signed_in_account(session);
  if (!signed_in) return audio_status_response(401);

  const auto range = usable_range_value(request.headers);
  if (is_local_id(item_id)) return serve_local_track(app, *signed_in, item_id, range);
  auto offline = serve_offline(app, session, item_id, range);
  return offline ? std::move(*offline) : audio_status_response(404);
}

AudioSchemeHandler make_audio_scheme_handler(AppHandle app, Session& session,
                                             OfflineItemResponder serve_offline) {
  return [app = std::move(app), &session, serve_offline = std::move(serve_offline)](
             AudioRequest request, std::shared_ptr<AudioResponder> responder) {
    // Kept apart from the copy moved into the thread, so a refused thread can still answer.
    const std::shared_ptr<AudioResponder> kept = responder;
    try {
      std::thread([app, &session, serve_offline, request = std::move(request),
                   responder = std::move(responder)] {
        AudioResponse response;
        try {
          response = handle_audio_request(app, session, request, serve_offline);
        } catch (...) {
          // Out of memory or the like: the request still gets its one answer.
          response = audio_status_response(500);
        }
        responder->respond(std::move(response));
      }).detach();
    } catch (const std::system_error&) {
      // The system refused a new thread: answer at once, without doing the request's work here.
      kept->respond(audio_status_response(503));
    }
  };
}

AudioSchemeHandler make_audio_scheme_handler(AppHandle app, Session& session) {
  return make_audio_scheme_handler(
      std::move(app), session,
      [](const AppHandle& app_in, Session& signed_in, std::string_view item_id,
         const std::optional<std::string>& range) { return serve_offline_item(app_in, signed_in, item_id, range); });
}

}  // namespace tambolin
