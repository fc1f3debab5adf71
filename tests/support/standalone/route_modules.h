#pragma once
#include <optional>

#include "support/fake_service.h"

namespace tambolin::testing {

// An account the standalone fake service knows from the start, for end-to-end tests.
inline constexpr const char* kSeededEmail = "musico@tambolin.test";
inline constexpr const char* kSeededPassword = "clave-segura-1";

// Adds the routes of every service area the standalone fake service serves. Every account
// starts from the sample library, or with `generated_library_tracks` from a generated library
// of that many tracks (generated_library.h).
void install_route_modules(FakeService& service, std::optional<int> generated_library_tracks = std::nullopt);

}  // namespace tambolin::testing
