// The one place where the program's command bodies are put together. Each subsystem adds a
// `register_..._commands(CommandBodies&)` function and calls it here.
#include "app/command_bodies.h"

#include "app/account_commands.h"
#include "app/audio_commands.h"
#include "app/import_commands.h"
#include "app/library_commands.h"
#include "app/offline_commands.h"

namespace tambolin {

namespace {

CommandBodies build_program_command_bodies() {
  CommandBodies bodies;
  register_account_commands(bodies);
  register_library_commands(bodies);
  register_audio_commands(bodies);
  register_import_commands(bodies);
  register_offline_commands(bodies);
  return bodies;
}

}  // namespace

const CommandBodies& program_command_bodies() {
  static const CommandBodies bodies = build_program_command_bodies();
  return bodies;
}

}  // namespace tambolin
