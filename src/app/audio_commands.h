#pragma once
// The audio commands of the page.
#include "app/command_bodies.h"

namespace tambolin {

void register_audio_commands(CommandBodies& bodies);

}  // namespace tambolin
