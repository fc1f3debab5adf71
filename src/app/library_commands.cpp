#include "app/library_commands.h"

#include "workspace/home_loading.h"

namespace tambolin {

void register_library_commands(CommandBodies& bodies) {
  bodies.set("load_home", [](AppHandle& app, Session& session, const DecodedArgs&) {
    return load_home(app, session);
  });
}

}  // namespace tambolin
