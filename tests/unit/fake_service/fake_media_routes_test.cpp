#include <gtest/gtest.h>

#include <string>

#include "support/fake_media_routes.h"
#include "support/fake_service.h"
#include "support/raw_http_client.h"

namespace tambolin::testing {
namespace {

constexpr const char* kDevice = "0f8fad5b-d9cb-469f-a165-70867728950e";

class FakeMedia : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.start()); }

  // Both header arguments go into the request as raw text, so each header must bring its own
  // "\r\n". Passing empty credentials leaves extra as the only source of them.
  RawReply get(const std::string& item, const std::string& extra = "",
               const std::string& credentials = std::string("Authorization: Bearer tok-1\r\nX-Tambolin-Device: ") +
                                                kDevice + "\r\nX-Tambolin-Platform: windows\r\n") {
    return exchange_raw(service.port(),
                        get_request(service.port(), std::string(FakeMediaRoutes::kStreamPath) + "?item_id=" + item,
                                    credentials + extra));
  }

  FakeService service;
  FakeMediaRoutes media{service};
};

TEST_F(FakeMedia, ServesEachItemsOwnBytesWholeAndByRange) {
  const std::string whole = media.bytes_of("TB-1001");
  ASSERT_EQ(whole.size(), FakeMediaRoutes::kDefaultSize);
  EXPECT_NE(whole, media.bytes_of("TB-1002"));
  // The bytes follow from the item's name and the size alone, so a test can work them out without
  // a request.
  EXPECT_EQ(whole, FakeMediaRoutes::deterministic_bytes("TB-1001", FakeMediaRoutes::kDefaultSize));

  const RawReply full = get("TB-1001");
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, whole);
  EXPECT_EQ(full.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(full.header("Accept-Ranges"), "bytes");

  struct Case {
    const char* range;
    std::size_t first;
    std::size_t last;
  };
  // With 40,000 bytes the last index is 39,999. "-500" asks for the final 500, so it starts at
  // 40,000 - 500 = 39,500; an end of 50,000 is cut to 39,999, leaving 10 bytes.
  for (const Case& c : {Case{"bytes=0-", 0, 39'999}, Case{"bytes=100-199", 100, 199},
                        Case{"bytes=-500", 39'500, 39'999}, Case{"bytes=39990-50000", 39'990, 39'999}}) {
    const RawReply part = get("TB-1001", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(part.status, 206) << c.range;
    // Both ends are inclusive, hence the + 1: 100-199 is 100 bytes.
    EXPECT_EQ(part.body, whole.substr(c.first, c.last - c.first + 1)) << c.range;
    EXPECT_EQ(part.header("Content-Range"),
              "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/40000")
        << c.range;
    EXPECT_EQ(part.header("Content-Length"), std::to_string(c.last - c.first + 1)) << c.range;
  }
  // Index 40,000 is one past the last byte, so nothing can be served and the reply names only the
  // full size.
  const RawReply beyond = get("TB-1001", "Range: bytes=40000-\r\n");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */40000");

  media.set_item_size("PAD-1", 3);
  EXPECT_EQ(get("PAD-1").body.size(), 3u);
}

TEST_F(FakeMedia, RefusesMissingCredentialsAndPlaysScriptedFailures) {
  // No token gives 401; a token without a device, or with the platform "linux", gives 403.
  EXPECT_EQ(get("TB-1", "", "").status, 401);
  EXPECT_EQ(get("TB-1", "", "Authorization: Bearer tok\r\n").status, 403);
  EXPECT_EQ(get("TB-1", "", std::string("Authorization: Bearer tok\r\nX-Tambolin-Device: ") + kDevice +
                                "\r\nX-Tambolin-Platform: linux\r\n")
                .status,
            403);
  media.accept_tokens_with([](const std::string& token) { return token == "good"; });
  EXPECT_EQ(get("TB-1").status, 401);
  // Null lifts the check again; otherwise "tok-1" would get 401 in the steps below.
  media.accept_tokens_with(nullptr);

  media.fail_item("TB-2", FakeMediaRoutes::Failure::forbidden);
  EXPECT_EQ(get("TB-2").status, 403);
  // Replaces the earlier failure of the same item without clearing it first.
  media.fail_item("TB-2", FakeMediaRoutes::Failure::not_found);
  EXPECT_EQ(get("TB-2").status, 404);
  media.clear_failure("TB-2");
  EXPECT_EQ(get("TB-2").status, 200);

  media.script_next(ScriptedReply::empty(304));
  EXPECT_EQ(get("TB-2").status, 304);
  EXPECT_EQ(get("TB-2").status, 200);

  // The stall sends the head and part of the body, then nothing until the client hangs up
  // (here after a short patience of the test's own).
  media.fail_item("TB-3", FakeMediaRoutes::Failure::stall_after_head);
  const RawReply stalled = exchange_raw(
      service.port(),
      get_request(service.port(), std::string(FakeMediaRoutes::kStreamPath) + "?item_id=TB-3",
                  std::string("Authorization: Bearer tok\r\nX-Tambolin-Device: ") + kDevice +
                      "\r\nX-Tambolin-Platform: windows\r\n"),
      1);
  EXPECT_EQ(stalled.status, 200);
  // The head promises all 40,000 bytes although only 1,024 follow.
  EXPECT_EQ(stalled.header("Content-Length"), "40000");
  EXPECT_EQ(stalled.body, media.bytes_of("TB-3").substr(0, 1024));
  // Three credential refusals, one rejected token, four for TB-2's failures and recovery, and the
  // scripted 304 make nine with the stall still to add... the recount is 3 + 1 + 3 + 2 + 1 = 10,
  // so refused and scripted requests are recorded too.
  EXPECT_EQ(media.requests().size(), 10u);
  EXPECT_EQ(media.requests().back().header("Authorization"), "Bearer tok");
}

}  // namespace
}  // namespace tambolin::testing
