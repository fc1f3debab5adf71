#pragma once
#include "app/command_bodies.h"

namespace tambolin {

// The offline library's commands: `offline_status`, `download_playlist` and
// `remove_offline_playlist`.
void register_offline_commands(CommandBodies& bodies);

}  // namespace tambolin
