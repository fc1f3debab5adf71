/*
 * Holds one process-wide watcher, which each reached point calls on its own thread.
 */
#include "core/stop_points.h"

#include <atomic>

namespace tambolin {
namespace {

std::atomic<StopPointWatcher>& watcher_cell() {
  static std::atomic<StopPointWatcher> watcher{nullptr};
  return watcher;
}

}  // namespace

void watch_stop_points(StopPointWatcher watcher) { watcher_cell().store(watcher); }

void stop_point(std::string_view point, std::string_view subject) {
  // Loaded once, so a removal after the check cannot lead to a null call.
  if (const StopPointWatcher watcher = watcher_cell().load()) watcher(point, subject);
}

}  // namespace tambolin
