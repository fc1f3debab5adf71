#pragma once
// The test build's open-file dialog: instead of showing the desktop's dialog it answers the
// paths an end-to-end test gave it beforehand (through the test-only command
// "test_answer_file_dialog"), one answer per dialog, in order; with no answer waiting it answers
// nothing chosen, as a closed dialog does. It also counts the dialogs asked for, so a test can
// see that none was opened. Only tambolin-test compiles it.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/file_chooser.h"

namespace tambolin {

class AnsweringFileChooser final : public FileChooser {
 public:
  std::vector<std::filesystem::path> choose_files(const OpenFilesRequest& request) override;

  // The answer of the next dialog, after any answers already waiting.
  void queue_answer(std::vector<std::filesystem::path> paths);
  std::size_t dialogs_opened() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::vector<std::filesystem::path>> answers_;
  std::size_t opened_ = 0;
};

}  // namespace tambolin
