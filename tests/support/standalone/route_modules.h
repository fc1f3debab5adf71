#pragma once
#include "support/fake_service.h"

namespace tambolin::testing {

// Adds the routes of every service area the standalone fake service serves.
void install_route_modules(FakeService& service);

}  // namespace tambolin::testing
