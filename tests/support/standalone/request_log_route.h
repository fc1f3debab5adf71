#pragma once
#include "support/fake_service.h"

namespace tambolin::testing {

// Test-only path of the standalone fake service: GET answers every request received so far.
inline constexpr const char* kRequestLogPath = "/__fake/requests";
// Every test-only path starts with this; the log leaves such requests out.
inline constexpr const char* kFakeControlPrefix = "/__fake/";

// Adds GET /__fake/requests: a JSON list, in order of arrival, of {method, path, query,
// headers (as [name, value] pairs), body} of every request the service received before this
// one (test-only requests excluded), so that an end-to-end test can see what the program under
// test sent.
void install_request_log_route(FakeService& service);

}  // namespace tambolin::testing
