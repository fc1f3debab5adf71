#pragma once
// One command invocation from the page, as the shell delivers it to the dispatcher.
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace tambolin {

// Answers a call exactly once, from any thread: the result value, or the text the page's
// promise is rejected with. Safe to call after the page has gone (the answer is dropped).
using CommandAnswer = std::function<void(Result<Json>)>;

struct CommandCall {
  std::string name;     // the command's name, compared byte for byte
  Json args;            // the page's arguments object (camelCase keys)
  CommandAnswer answer; // called exactly once
};

}  // namespace tambolin
