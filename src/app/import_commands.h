#pragma once
#include "app/command_bodies.h"

namespace tambolin {

// The commands that import MP3 files and act on the imported tracks.
void register_import_commands(CommandBodies& bodies);

}  // namespace tambolin
