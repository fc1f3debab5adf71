#pragma once
#include "support/fake_media_routes.h"
#include "support/fake_service.h"

namespace tambolin::testing {

// Test-only path of the standalone fake service that sets what the media endpoint serves:
//   PUT /__fake/media?item_id=<id>            the body becomes the item's content (e.g. an MP3)
//   PUT /__fake/media?item_id=<id>&fail=404   the item answers 404 until its content is put again
//   PUT /__fake/media?pace=<bytes a second>   every item's audio leaves at that pace, as over a
//                                             slow link (0: at once)
// so that an end-to-end test can play real audio through the program and see a refused item.
inline constexpr const char* kMediaControlPath = "/__fake/media";

void install_media_control_route(FakeService& service, FakeMediaRoutes media);

}  // namespace tambolin::testing
