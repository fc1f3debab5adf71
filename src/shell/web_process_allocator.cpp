/*
 * Adds a fixed mapping threshold to the glibc settings that child processes inherit, unless either
 * variable already sets one.
 */
#include "shell/web_process_allocator.h"

#include <cstdlib>

namespace tambolin::gtk {
namespace {

constexpr std::string_view kThresholdName = "glibc.malloc.mmap_threshold";
constexpr std::string_view kFixedThreshold = "glibc.malloc.mmap_threshold=131072";
// The older variable for the same setting, which glibc still reads.
constexpr const char* kLegacyThresholdVariable = "MALLOC_MMAP_THRESHOLD_";

bool sets_threshold(std::string_view tunables) {
  while (!tunables.empty()) {
    const auto colon = tunables.find(':');
    const std::string_view entry = tunables.substr(0, colon);
    // Names are compared whole, so a longer name with the same beginning does not count.
    if (entry.substr(0, entry.find('=')) == kThresholdName) return true;
    if (colon == std::string_view::npos) break;
    tunables.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

std::string tunables_with_fixed_mapping_threshold(std::string_view current) {
  if (sets_threshold(current)) return std::string(current);
  std::string merged(current);
  // "a=1" becomes "a=1:glibc.malloc.mmap_threshold=131072"; an empty list or one ending in a colon
  // gets no further separator.
  if (!merged.empty() && merged.back() != ':') merged += ':';
  merged += kFixedThreshold;
  return merged;
}

void fix_web_process_mapping_threshold() {
  // The older variable counts as the user's choice even when its value is empty.
  if (std::getenv(kLegacyThresholdVariable) != nullptr) return;
  const char* current = std::getenv(kGlibcTunablesVariable);
  const std::string tunables = tunables_with_fixed_mapping_threshold(current ? current : "");
  ::setenv(kGlibcTunablesVariable, tunables.c_str(), 1);
}

}  // namespace tambolin::gtk
