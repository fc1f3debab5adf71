/*
 * Holds route threads until a test opens the gate; arrivals and opening share one condition
 * variable, so each change wakes all waiters and each rechecks its own condition.
 */
#include "support/gate.h"

namespace tambolin::testing {

void Gate::pass() {
  std::unique_lock lock(mutex_);
  ++arrivals_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
}

bool Gate::wait_for_arrivals(std::size_t count, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return arrivals_ >= count; });
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

std::size_t Gate::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

}  // namespace tambolin::testing
