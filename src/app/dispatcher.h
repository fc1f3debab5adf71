#pragma once
#include "account/session.h"
#include "app/command_call.h"
#include "app/task_runtime.h"
#include "platform/app_handle.h"

namespace tambolin {

// The single handler of the page's commands. Called on the main thread. In-place commands run
// and answer before it returns; task commands start on the runtime and answer when they end.
// Returns false, without answering, for a name it does not know: the shell then rejects the
// call with "Command <name> not found".
bool dispatch_command(AppHandle& app, Session& session, TaskRuntime& runtime, CommandCall call);

}  // namespace tambolin
