#include "support/standalone/route_modules.h"

namespace tambolin::testing {

// Each service area's route module is added here as it is written; until then every
// request is answered with a 404.
void install_route_modules(FakeService& /*service*/) {}

}  // namespace tambolin::testing
