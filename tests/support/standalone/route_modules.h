#pragma once
#include "support/fake_service.h"

namespace tambolin::testing {

// An account the standalone fake service knows from the start, for end-to-end tests.
inline constexpr const char* kSeededEmail = "musico@tambolin.test";
inline constexpr const char* kSeededPassword = "clave-segura-1";

// Adds the routes of every service area the standalone fake service serves.
void install_route_modules(FakeService& service);

}  // namespace tambolin::testing
