#include <gtest/gtest.h>

#include <vector>

#include "core/curl_transfer_pool.h"

namespace tambolin {
namespace {

TEST(CurlTransferPool, LendsOneTransferPerRequestAndKeepsOnlySoManyIdle) {
  ASSERT_TRUE(curl_ready());
  CurlTransferPool pool(2);
  CURL* last_returned = nullptr;
  {
    std::vector<CurlTransferPool::Lease> at_once;
    for (int i = 0; i < 3; ++i) at_once.push_back(pool.lend());
    for (const auto& lease : at_once) ASSERT_TRUE(lease);
    // Three requests at once hold three different transfers.
    EXPECT_NE(at_once[0].easy(), at_once[1].easy());
    EXPECT_NE(at_once[1].easy(), at_once[2].easy());
    EXPECT_NE(at_once[0].multi(), at_once[2].multi());
    EXPECT_EQ(pool.idle_count(), 0u);
    last_returned = at_once[1].easy();
    at_once.pop_back();
    at_once.pop_back();  // [1] goes back last of these two
  }
  // The transfer returned third found the pool full and was closed.
  EXPECT_EQ(pool.idle_count(), 2u);

  // The most recently returned transfer, whose connection is the freshest, is lent first; a
  // moved lease returns its transfer once.
  CurlTransferPool::Lease next = pool.lend();
  EXPECT_EQ(next.easy(), last_returned);
  CurlTransferPool::Lease moved = std::move(next);
  EXPECT_EQ(pool.idle_count(), 1u);
  moved = CurlTransferPool::Lease{};
  EXPECT_EQ(pool.idle_count(), 2u);
}

}  // namespace
}  // namespace tambolin
