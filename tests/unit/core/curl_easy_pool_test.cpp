#include <gtest/gtest.h>

#include <vector>

#include "core/curl_easy_pool.h"

namespace tambolin {
namespace {

TEST(CurlEasyPool, LendsOneHandlePerRequestAndKeepsOnlySoManyIdle) {
  ASSERT_TRUE(curl_ready());
  CurlEasyPool pool(2);
  CURL* last_returned = nullptr;
  {
    std::vector<CurlEasyPool::Lease> at_once;
    for (int i = 0; i < 3; ++i) at_once.push_back(pool.lend());
    for (const auto& lease : at_once) ASSERT_TRUE(lease);
    // Three requests at once hold three different handles.
    EXPECT_NE(at_once[0].get(), at_once[1].get());
    EXPECT_NE(at_once[1].get(), at_once[2].get());
    EXPECT_NE(at_once[0].get(), at_once[2].get());
    EXPECT_EQ(pool.idle_count(), 0u);
    last_returned = at_once[1].get();
    at_once.pop_back();
    at_once.pop_back();  // [1] goes back last of these two
  }
  // The handle returned third found the pool full and was closed.
  EXPECT_EQ(pool.idle_count(), 2u);

  // The most recently returned handle, whose connection is the freshest, is lent first; a
  // moved lease returns its handle once.
  CurlEasyPool::Lease next = pool.lend();
  EXPECT_EQ(next.get(), last_returned);
  CurlEasyPool::Lease moved = std::move(next);
  EXPECT_EQ(pool.idle_count(), 1u);
  moved = CurlEasyPool::Lease{};
  EXPECT_EQ(pool.idle_count(), 2u);
}

}  // namespace
}  // namespace tambolin
