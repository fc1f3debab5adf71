#pragma once
// A point where a route holds its request until the test lets it go, so a test can change
// state while the request is in flight.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tambolin::testing {

class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Route side: counts this request as arrived and waits until the gate is open.
  void pass();

  // Test side: true once `count` requests have arrived. Gives up after `patience` (a guard
  // against a hanging test, not a timing expectation) and answers false.
  bool wait_for_arrivals(std::size_t count = 1,
                         std::chrono::milliseconds patience = std::chrono::seconds(30));

  // Lets every waiting and every later request through. Stays open.
  void open();

  std::size_t arrivals() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrivals_ = 0;
  bool open_ = false;
};

}  // namespace tambolin::testing
