#pragma once
// What only the test build (tambolin-test) has: the fake service's addresses on 127.0.0.1,
// an audio handler with a fixed answer, an open-file dialog that answers what a test gives it,
// and commands through which end-to-end tests make the backend act. The release build compiles
// none of it.
#include <memory>

#include "app/command_call.h"
#include "core/settings.h"
#include "platform/app_handle.h"
#include "platform/audio_scheme.h"
#include "platform/file_chooser.h"

namespace tambolin {

// Every base address on the fake service at 127.0.0.1 and the build's test port.
Settings test_settings();

// Answers a request from the main view for "/TONE-WAV" with a short silent WAV file and any
// other request from the main view with 206, a Content-Range and four bytes; a request from
// elsewhere with 403.
AudioSchemeHandler test_audio_handler();

// "test_emit_event" {event, payload}: emits the event to the page from another thread, then
// answers null.
// "test_audio_url" {itemId}: the loopback audio bridge's URL for the item.
// "test_answer_file_dialog" {paths?}: with `paths`, the next open-file dialog answers these
// paths (an empty list: nothing chosen); answers the number of dialogs opened so far. Needs
// the program's file chooser to be the test build's (`test_file_chooser`).
// False, leaving the call untouched, for any other name.
bool handle_test_command(AppHandle& app, CommandCall& call);

// The test build's open-file dialog, which answers what "test_answer_file_dialog" gave it.
std::shared_ptr<FileChooser> test_file_chooser();

}  // namespace tambolin
