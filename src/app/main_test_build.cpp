/*
 * Supplies what a test run uses in place of the real services: settings that point at a fake
 * service on this machine, a canned audio answer and two extra commands. The commands let a test
 * emit an event or ask for a track's loopback URL, and both answer before handle_test_command
 * returns.
 */
#include "app/main_test_build.h"

#include <string>
#include <utility>

#include "platform/loopback_audio_bridge.h"
#include "tambolin/build_settings.h"

namespace tambolin {
namespace {

// Set during static initialisation, so test_settings must not be called from another file's static
// initialiser.
const std::string kServiceOrigin = "http://127.0.0.1:" + std::to_string(TAMBOLIN_TEST_SERVICE_PORT);

}  // namespace

Settings test_settings() {
  Settings s;
  s.api_base = kServiceOrigin + "/api";
  // The identity and token services share the fake service's origin, their paths as on the
  // real hosts ("/v1/accounts:...", "/v1/token"), and the key the standalone fake expects.
  s.identity_base = kServiceOrigin;
  s.identity_api_key = build::kIdentityApiKey;
  s.secure_token_base = kServiceOrigin;
  s.site_base = kServiceOrigin + "/site";
  s.support_chat = kServiceOrigin + "/support";
  // Kept apart from the release program's data folder.
  s.app_identifier = std::string(build::kAppIdentifier) + ".test";
  return s;
}

// The requested track plays no part: the main view gets the same 206 each time, other requests get
// 403.
AudioSchemeHandler test_audio_handler() {
  return [](AudioRequest request, std::shared_ptr<AudioResponder> responder) {
    AudioResponse response;
    if (!request.from_main_view) {
      response.status = 403;
    } else {
      response.status = 206;
      response.headers = {{"Content-Type", "audio/mpeg"},
                          {"Content-Range", "bytes 0-3/10"},
                          {"Access-Control-Allow-Origin", "*"}};
      // Four bytes, to agree with the range 0-3 of a stated total of 10.
      response.body = "ID3!";
    }
    responder->respond(std::move(response));
  };
}

// True means the call has been answered, also when its arguments were refused; false leaves it
// unanswered for the caller to pass on.
bool handle_test_command(AppHandle& app, CommandCall& call) {
  const Json& args = call.args;
  if (call.name == "test_emit_event") {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      call.answer(fail("invalid args `event` for command `test_emit_event`"));
      return true;
    }
    // A missing payload is sent as null.
    app.events->emit(args["event"].get<std::string>(), args.value("payload", Json()));
    call.answer(Json());
    return true;
  }
  if (call.name == "test_audio_url") {
    if (!args.is_object() || !args.contains("itemId") || !args["itemId"].is_string()) {
      call.answer(fail("invalid args `itemId` for command `test_audio_url`"));
      return true;
    }
    auto bridge = installed_loopback_audio_bridge();
    if (!bridge) {
      call.answer(fail(kAudioBridgeStartFailed));
      return true;
    }
    auto url = bridge->url_for(args["itemId"].get<std::string>());
    call.answer(url ? Result<Json>(Json(*url)) : Result<Json>(fail(url.error())));
    return true;
  }
  return false;
}

}  // namespace tambolin
