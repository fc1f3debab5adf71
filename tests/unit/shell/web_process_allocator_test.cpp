// The web process's allocator setting merged into the user's own list of glibc's settings.
#include <gtest/gtest.h>

#include <string>

#include "shell/web_process_allocator.h"

namespace tambolin::gtk {
namespace {

TEST(WebProcessAllocator, AddsTheFixedThresholdAndKeepsTheUsersOwnSettings) {
  struct Case {
    const char* current;
    const char* merged;
  };
  const Case cases[] = {
      {"", "glibc.malloc.mmap_threshold=131072"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072"},
      {"glibc.malloc.arena_max=2:", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072"},
      // A name that only starts like the threshold's is another setting.
      {"glibc.malloc.mmap_threshold_x=1", "glibc.malloc.mmap_threshold_x=1:glibc.malloc.mmap_threshold=131072"},
      // The user chose a threshold: it stays theirs, wherever it stands in the list.
      {"glibc.malloc.mmap_threshold=4096", "glibc.malloc.mmap_threshold=4096"},
      {"glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=0", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tunables_with_fixed_mapping_threshold(c.current), c.merged) << "from '" << c.current << "'";
  }
}

}  // namespace
}  // namespace tambolin::gtk
