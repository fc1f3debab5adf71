#include "app/task_runtime.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "app/worker_pool.h"

namespace tambolin {

namespace {

// Command bodies make their network requests synchronously, so a task holds its worker for the
// whole request; the pool therefore grows past the core count while tasks wait.
constexpr std::size_t kMaxTaskThreads = 64;
// Blocking work (file dialogs, downloads) is rare and long; its threads start only when needed.
constexpr std::size_t kMaxBlockingThreads = 32;

std::size_t core_count() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

struct TaskRuntime::Pools {
  // Declared first, destroyed last: a finishing task may still wait for blocking work.
  WorkerPool blocking{0, kMaxBlockingThreads};
  WorkerPool tasks{core_count(), kMaxTaskThreads};
};

TaskRuntime::TaskRuntime() : pools_(std::make_unique<Pools>()) {}

TaskRuntime::~TaskRuntime() = default;

void TaskRuntime::spawn(std::function<void()> task) { pools_->tasks.post(std::move(task)); }

void TaskRuntime::spawn_blocking(std::function<void()> work) {
  pools_->blocking.post(std::move(work));
}

}  // namespace tambolin
