#pragma once
// The async runtime behind task commands: a multi-threaded pool for tasks and a separate pool
// for blocking work (file dialogs, long downloads). Declared here, built with the dispatcher.
#include <functional>
#include <memory>

namespace tambolin {

class TaskRuntime {
 public:
  TaskRuntime();
  ~TaskRuntime();  // finishes queued work and joins every thread
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);           // on the task pool
  void spawn_blocking(std::function<void()> work);  // on the blocking pool

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace tambolin
