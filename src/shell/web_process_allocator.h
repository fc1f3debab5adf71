#pragma once
// glibc's allocator in WebKit's web process, which draws the page and inherits this process's
// environment. glibc maps a block of 128 KiB or more on its own, and raises that threshold to the
// size of each such block freed (up to 32 MiB), so that later blocks of that size come from the
// arenas of the threads that asked for them and stay there once freed: after ten rounds of loads
// and edits at 20,000 tracks, about 20 MiB of the web process's memory was free memory of its
// arenas that only malloc_trim would give back. A fixed threshold at glibc's own starting value
// keeps such blocks mapped on their own, so they go back to the system when freed.
#include <string>
#include <string_view>

namespace tambolin::gtk {

// The environment variable through which glibc's allocator takes its settings when a process
// starts (entries `name=value`, separated by colons).
inline constexpr const char* kGlibcTunablesVariable = "GLIBC_TUNABLES";

// `current` (the user's own list, possibly empty) with the fixed mapping threshold added, unless
// the list sets the threshold already: then it stays the user's.
std::string tunables_with_fixed_mapping_threshold(std::string_view current);

// Puts that list into this process's environment, where only the processes started after it
// (WebKit's) read it. Call before WebKit starts its processes, while no other thread reads or
// changes the environment.
void fix_web_process_mapping_threshold();

}  // namespace tambolin::gtk
