#pragma once
#include "app/command_bodies.h"

namespace tambolin {

// The library workspace's commands.
void register_library_commands(CommandBodies& bodies);

}  // namespace tambolin
