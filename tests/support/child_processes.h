#pragma once

namespace tambolin::testing {

// Whether this process still has a child: one running, or one that has ended and was never
// reaped (a zombie, which this call reaps). Asks the system without waiting.
bool has_a_child_process();

}  // namespace tambolin::testing
