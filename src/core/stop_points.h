#pragma once
// Named points inside work that changes several files one after the other (a playlist
// download, the removal of a downloaded playlist, an MP3 import). A process that stops at one
// of them, killed or crashed, leaves the files exactly as they are there, so each point is a
// state the next run must cope with. The program watches none of them; tests stop a forked
// copy of themselves at each point in turn and check what a stop there leaves behind.
#include <string_view>

namespace tambolin {

using StopPointWatcher = void (*)(std::string_view point, std::string_view subject);

// Installs this process's watcher; nullptr removes it. Only tests install one.
void watch_stop_points(StopPointWatcher watcher);

// Tells the watcher, if there is one, that `point` was reached for `subject` (an item id, a
// playlist id, or nothing).
void stop_point(std::string_view point, std::string_view subject = {});

}  // namespace tambolin
