#include "platform/memory_release.h"

#include <malloc.h>

namespace tambolin {
namespace {

constexpr int kMappedFrom = 1024 * 1024;
// One arena for the main thread, two for all the others: allocations of the task pool wait
// little on each other (each thread has a cache of small blocks of its own), and each arena keeps
// at most one peak.
constexpr int kArenas = 3;

}  // namespace

void limit_kept_free_memory() {
  // A fixed threshold also stops glibc from raising it after each big block is freed, which
  // would put the next whole view's text on the heap.
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  mallopt(M_ARENA_MAX, kArenas);
}

void release_free_memory() { malloc_trim(0); }

}  // namespace tambolin
