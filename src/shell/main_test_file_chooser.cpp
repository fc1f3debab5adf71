/*
 * Hands out queued path lists first in, first out, with one mutex over queue and count so that
 * both change together.
 */
#include "shell/main_test_file_chooser.h"

#include <utility>

namespace tambolin {

std::vector<std::filesystem::path> AnsweringFileChooser::choose_files(const OpenFilesRequest&) {
  const std::lock_guard lock(mutex_);
  ++opened_;
  // Returns at once instead of waiting, so an answer queued too late goes to the following dialog.
  if (answers_.empty()) return {};
  std::vector<std::filesystem::path> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void AnsweringFileChooser::queue_answer(std::vector<std::filesystem::path> paths) {
  const std::lock_guard lock(mutex_);
  answers_.push_back(std::move(paths));
}

std::size_t AnsweringFileChooser::dialogs_opened() const {
  const std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace tambolin
