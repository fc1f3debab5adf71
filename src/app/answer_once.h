#pragma once
// Holds a call's answer so that it is given exactly once: the first give() wins, later ones are
// dropped, and a call never answered by the time the holder goes away (a task that never ran,
// an exception between the steps) is answered with the fallback text.
#include <atomic>

#include "app/command_call.h"

namespace tambolin {

class AnswerOnce {
 public:
  AnswerOnce(CommandAnswer answer, const char* fallback);
  ~AnswerOnce();
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;

  void give(Result<CommandValue> result);

 private:
  CommandAnswer answer_;
  const char* fallback_;
  std::atomic<bool> given_{false};
};

}  // namespace tambolin
