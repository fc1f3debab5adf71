#include "support/standalone/route_modules.h"

#include "support/fake_identity_routes.h"
#include "support/fake_library_records.h"
#include "support/fake_library_routes.h"
#include "support/fake_media_routes.h"
#include "support/standalone/generated_library.h"
#include "support/standalone/media_control_route.h"
#include "tambolin/build_settings.h"

namespace tambolin::testing {

// Each service area's route module is added here; requests that no module serves are
// answered with a 404.
void install_route_modules(FakeService& service, std::optional<int> generated_library_tracks) {
  // The key the program under test was built with, so its identity requests are accepted.
  FakeIdentityRoutes identity(build::kIdentityApiKey);
  identity.add_account(kSeededEmail, kSeededPassword);
  identity.install(service);

  // Every signed-in account starts from the sample (or the generated) library, kept per account
  // in memory, so what the program pushes comes back in the next home record.
  FakeLibraryRoutes library(service);
  library.resolve_accounts_with(
      [identity](const std::string& id_token) -> std::optional<std::string> {
        // A token the identity routes did not issue still counts as an account of its own.
        return identity.account_of_id_token(id_token).value_or(id_token);
      });
  library.set_default_home(generated_library_tracks
                               ? generated_home_record(kSeededEmail, *generated_library_tracks)
                               : sample_home_record(kSeededEmail));

  // The media endpoint serves every item's deterministic bytes to any signed-in token, or the
  // content a test put for it.
  FakeMediaRoutes media(service);
  install_media_control_route(service, media);
}

}  // namespace tambolin::testing
