#pragma once
// Named points inside work that changes several files one after the other (a playlist
// download, the removal of a downloaded playlist, an MP3 import). A process that stops at one
// of them, killed or crashed, leaves the files exactly as they are there, so each point is a
// state the next run must cope with. Tests stop a forked copy of themselves at each point in
// turn and check what a stop there leaves behind.
//
// Only the unit tests' copies of the sources that mark such points are compiled with
// TAMBOLIN_STOP_POINTS (src/CMakeLists.txt): in the programs a mark is nothing at all, neither
// code nor the point's name.
#ifdef TAMBOLIN_STOP_POINTS
#include <string_view>

namespace tambolin {

using StopPointWatcher = void (*)(std::string_view point, std::string_view subject);

// Installs this process's watcher; nullptr removes it.
void watch_stop_points(StopPointWatcher watcher);

// Tells the watcher, if there is one, that `point` was reached for `subject` (an item id, a
// playlist id, or nothing).
void stop_point(std::string_view point, std::string_view subject = {});

}  // namespace tambolin

#define TAMBOLIN_STOP_POINT(...) ::tambolin::stop_point(__VA_ARGS__)

#else

#define TAMBOLIN_STOP_POINT(...) static_cast<void>(0)

#endif
