#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/task_runtime.h"

namespace tambolin {
namespace {

TEST(TaskRuntime, RunsTasksAndBlockingWorkOffTheCallingThread) {
  std::promise<std::thread::id> task_thread, blocking_thread;
  TaskRuntime runtime;
  runtime.spawn([&] { task_thread.set_value(std::this_thread::get_id()); });
  runtime.spawn_blocking([&] { blocking_thread.set_value(std::this_thread::get_id()); });
  EXPECT_NE(task_thread.get_future().get(), std::this_thread::get_id());
  EXPECT_NE(blocking_thread.get_future().get(), std::this_thread::get_id());
}

TEST(TaskRuntime, ATaskThatThrowsDoesNotStopTheRuntime) {
  std::atomic<int> done = 0;
  {
    TaskRuntime runtime;
    runtime.spawn([] { throw std::runtime_error("task failed"); });
    runtime.spawn_blocking([] { throw 42; });
    for (int i = 0; i < 10; ++i) runtime.spawn([&] { ++done; });
  }
  EXPECT_EQ(done, 10);
}

TEST(TaskRuntime, DestructionRunsEveryQueuedJobIncludingOnesQueuedByJobs) {
  std::atomic<int> done = 0;
  {
    TaskRuntime runtime;
    for (int i = 0; i < 100; ++i) {
      runtime.spawn([&] {
        runtime.spawn_blocking([&] { ++done; });
        ++done;
      });
    }
  }
  EXPECT_EQ(done, 200);
}

// Tasks that each wait for their own blocking work: with more tasks than cores, a fixed pool
// shared by both would deadlock.
TEST(TaskRuntime, TasksMayWaitForBlockingWork) {
  constexpr int kTasks = 24;
  std::latch all_done(kTasks);
  TaskRuntime runtime;
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([&] {
      std::promise<int> result;
      runtime.spawn_blocking([&] { result.set_value(1); });
      result.get_future().get();
      all_done.count_down();
    });
  }
  all_done.wait();
}

// Tasks hold their worker while they wait (requests are synchronous), so the pool grows rather
// than leaving a queued task behind waiting ones.
TEST(TaskRuntime, AWaitingTaskDoesNotHoldBackTheNextOne) {
  constexpr int kWaiting = 16;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::latch waiting(kWaiting);
  TaskRuntime runtime;
  for (int i = 0; i < kWaiting; ++i) {
    runtime.spawn([&, released] {
      waiting.count_down();
      released.wait();
    });
  }
  waiting.wait();  // all sixteen hold a worker at once
  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  ran.get_future().wait();
  release.set_value();
}

}  // namespace
}  // namespace tambolin
