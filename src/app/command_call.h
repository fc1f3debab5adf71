#pragma once
// One command invocation from the page, as the shell delivers it to the dispatcher.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/command_value.h"
#include "core/json.h"
#include "core/result.h"

namespace tambolin {

// Answers a call exactly once, from any thread: the result value, or the text the page's
// promise is rejected with. Safe to call after the page has gone (the answer is dropped).
using CommandAnswer = std::function<void(Result<CommandValue>)>;

struct CommandCall {
  std::string name;     // the command's name, compared byte for byte
  // The page's arguments object (camelCase keys); nullopt when the page's text of them could
  // not be read, which refuses the call with the decoding text before its body runs.
  std::optional<Json> args;
  CommandAnswer answer; // called exactly once
};

}  // namespace tambolin
