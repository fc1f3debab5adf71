#pragma once
// The open-file dialog of the tests: answers the paths it was given, notes each request, and
// can run a step of the test while the "dialog" is open.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/file_chooser.h"

namespace tambolin::testing {

class ScriptedFileChooser final : public FileChooser {
 public:
  explicit ScriptedFileChooser(std::vector<std::filesystem::path> answer = {})
      : answer_(std::move(answer)) {}

  std::vector<std::filesystem::path> choose_files(const OpenFilesRequest& request) override {
    std::function<void()> step;
    {
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
      step = while_open_;
    }
    if (step) step();
    std::lock_guard guard(mutex_);
    return answer_;
  }

  void answer(std::vector<std::filesystem::path> paths) {
    std::lock_guard guard(mutex_);
    answer_ = std::move(paths);
  }
  void while_open(std::function<void()> step) {
    std::lock_guard guard(mutex_);
    while_open_ = std::move(step);
  }
  std::vector<OpenFilesRequest> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> answer_;
  std::function<void()> while_open_;
  std::vector<OpenFilesRequest> requests_;
};

}  // namespace tambolin::testing
