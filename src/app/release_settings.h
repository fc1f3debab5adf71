#pragma once
#include "core/settings.h"

namespace tambolin {

// The settings this build was configured with.
Settings release_settings();

}  // namespace tambolin
