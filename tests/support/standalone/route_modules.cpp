#include "support/standalone/route_modules.h"

#include "support/fake_identity_routes.h"
#include "tambolin/build_settings.h"

namespace tambolin::testing {

// Each service area's route module is added here; requests that no module serves are
// answered with a 404.
void install_route_modules(FakeService& service) {
  // The key the program under test was built with, so its identity requests are accepted.
  FakeIdentityRoutes identity(build::kIdentityApiKey);
  identity.add_account(kSeededEmail, kSeededPassword);
  identity.install(service);
}

}  // namespace tambolin::testing
