/*
 * Points the program at a fake service on one loopback origin and gives end-to-end tests a way
 * into the backend. The command handler checks the arguments, acts, and replies through
 * `call.answer`; a true return means the name was recognised, whether the reply is a result or a
 * failure. Two commands depend on objects set up elsewhere: the installed loopback bridge and the
 * chooser held by the AppHandle. Paths queued on that chooser wait for a later `choose_files`, so
 * a test queues them before it causes the dialog.
 */
#include "shell/main_test_build.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/main_test_file_chooser.h"
#include "platform/loopback_audio_bridge.h"
#include "tambolin/build_settings.h"

namespace tambolin {
namespace {

// Two macros are needed because `#` keeps its operand from being expanded: the outer one expands
// the port first, so a port defined as 8123 becomes the literal "8123" and joins the address at
// compile time.
#define TAMBOLIN_TEXT(x) #x
#define TAMBOLIN_EXPANDED_TEXT(x) TAMBOLIN_TEXT(x)
const std::string kServiceOrigin = "http://127.0.0.1:" TAMBOLIN_EXPANDED_TEXT(TAMBOLIN_TEST_SERVICE_PORT);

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

// A quarter second of silence: 8 kHz, mono, 16-bit PCM in a RIFF/WAVE file.
std::string silent_wav() {
  constexpr std::uint32_t kRate = 8000;
  // A quarter of 8000 samples is 2000, at two bytes each 4000 bytes.
  constexpr std::uint32_t kDataBytes = kRate / 4 * 2;
  std::string wav;
  const auto put32 = [&wav](std::uint32_t v) {
    // RIFF numbers are little-endian, so the lowest byte goes first whatever the host's order:
    // 8000 (0x1F40) becomes 40 1F 00 00.
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
  };
  const auto put16 = [&wav](std::uint16_t v) {
    wav.push_back(static_cast<char>(v & 0xFFu));
    wav.push_back(static_cast<char>(v >> 8));
  };
  wav += "RIFF";
  // Counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of the data
  // chunk's header, then the samples; here 4036 in a file of 4044 bytes.
  put32(36 + kDataBytes);
  wav += "WAVEfmt ";
  // Length of the six format fields below: 2 + 2 + 4 + 4 + 2 + 2.
  put32(16);
  put16(1);          // PCM
  put16(1);          // mono
  put32(kRate);
  put32(kRate * 2);  // bytes per second
  put16(2);          // bytes per frame
  put16(16);         // bits per sample
  wav += "data";
  put32(kDataBytes);
  wav.append(kDataBytes, '\0');
  return wav;
}

AudioSchemeHandler test_audio_handler() {
  return [](AudioRequest request, std::shared_ptr<AudioResponder> responder) {
    AudioResponse response;
    if (!request.from_main_view) {
      response.status = 403;
    } else if (request.path == "/TONE-WAV") {
      // A playable file, so the page's media element can be seen to load through the bridge.
      response.status = 200;
      response.headers = {{"Content-Type", "audio/wav"}, {"Access-Control-Allow-Origin", "*"}};
      response.body = silent_wav();
    } else {
      response.status = 206;
      response.headers = {{"Content-Type", "audio/mpeg"},
                          {"Content-Range", "bytes 0-3/10"},
                          {"Access-Control-Allow-Origin", "*"}};
      // The range 0-3 is inclusive, so the body has to stay four bytes long to match it.
      response.body = "ID3!";
    }
    responder->respond(std::move(response));
  };
}

bool handle_test_command(AppHandle& app, CommandCall& call) {
  const Json args = call.args.value_or(Json());
  if (call.name == "test_emit_event") {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      call.answer(fail("invalid args `event` for command `test_emit_event`"));
      return true;
    }
    // Emitted from a thread of its own, as the backend's workers do.
    std::thread([events = app.events, event = args["event"].get<std::string>(),
                 payload = args.value("payload", Json()), answer = std::move(call.answer)] {
      // The thread is detached and may outlive this call, so it works on its own captures and
      // touches neither `app` nor `call`. The reply follows the emit, so a test that has it knows
      // that `emit` has returned.
      events->emit(event, payload);
      answer(Json());
    }).detach();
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
  if (call.name == "test_answer_file_dialog") {
    auto chooser = std::dynamic_pointer_cast<AnsweringFileChooser>(app.file_chooser);
    if (!chooser) {
      call.answer(fail("the file dialog is not the test build's"));
      return true;
    }
    // Leaving out `paths` queues nothing and just asks for the count, but the arguments must still
    // be an object.
    const bool given = args.is_object() && args.contains("paths");
    if (!args.is_object() || (given && !args["paths"].is_array())) {
      call.answer(fail("invalid args `paths` for command `test_answer_file_dialog`"));
      return true;
    }
    // Gathered in full before anything is queued, so one bad entry leaves the chooser's queue as
    // it was.
    std::vector<std::filesystem::path> paths;
    for (const Json& path : given ? args["paths"] : Json::array()) {
      if (!path.is_string()) {
        call.answer(fail("invalid args `paths` for command `test_answer_file_dialog`"));
        return true;
      }
      paths.emplace_back(path.get<std::string>());
    }
    // Read before queueing, so no dialog in the returned count can have taken the answer added
    // here.
    const std::size_t opened = chooser->dialogs_opened();
    if (given) chooser->queue_answer(std::move(paths));
    call.answer(Json(opened));
    return true;
  }
  return false;
}

std::shared_ptr<FileChooser> test_file_chooser() { return std::make_shared<AnsweringFileChooser>(); }

}  // namespace tambolin
