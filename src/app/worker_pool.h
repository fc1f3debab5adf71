#pragma once
// A pool of worker threads that grows on demand: a job that finds no idle worker gets a new
// thread, up to a ceiling, so jobs that block (a network request, a job waiting for another
// pool) do not starve the ones queued behind them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tambolin {

class WorkerPool {
 public:
  // `ready_threads` start at once; more are started while jobs wait, up to `max_threads`.
  WorkerPool(std::size_t ready_threads, std::size_t max_threads);
  ~WorkerPool();  // runs every queued job, then joins every thread
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job. An exception that escapes a job is swallowed: callers that must report
  // failures catch them inside the job. Throws std::system_error only when no thread exists
  // and none can be started, so the job could never run.
  void post(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last member: joined before the rest is destroyed
};

}  // namespace tambolin
