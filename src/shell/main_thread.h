#pragma once
#include <functional>

namespace tambolin::gtk {

// Runs the work on the thread of the window's main loop: at once when called there while it
// owns the loop, otherwise as soon as the loop gets to it. Safe from any thread; work queued
// after the loop has ended never runs.
void run_on_main_thread(std::function<void()> work);

}  // namespace tambolin::gtk
