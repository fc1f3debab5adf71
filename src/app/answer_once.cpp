#include "app/answer_once.h"

#include <utility>

namespace tambolin {

AnswerOnce::AnswerOnce(CommandAnswer answer, const char* fallback)
    : answer_(std::move(answer)), fallback_(fallback) {}

AnswerOnce::~AnswerOnce() {
  try {
    give(fail(fallback_));
  } catch (...) {
    // A destructor must not throw; the shell's answer function failing here has no one to tell.
  }
}

void AnswerOnce::give(Result<CommandValue> result) {
  if (given_.exchange(true)) return;
  if (answer_) answer_(std::move(result));
}

}  // namespace tambolin
