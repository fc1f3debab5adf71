#pragma once
// The dispatcher over a given set of bodies. The program's dispatch_command (dispatcher.h) uses
// program_command_bodies(); tests hand in their own.
#include "account/service_request.h"
#include "app/command_bodies.h"
#include "app/command_call.h"
#include "app/task_runtime.h"

namespace tambolin {

// The answer of a call whose body ended by an exception instead of a result: to the user, the
// same as a request the service did not complete.
inline constexpr const char* kCommandFailed = kRequestNotCompleted;

// Returns false, without answering, when the name is not in the command table or its body is
// not among `bodies`. Otherwise answers the call exactly once: in place before returning, or
// from the task runtime.
bool dispatch_command(const CommandBodies& bodies, AppHandle& app, Session& session,
                      TaskRuntime& runtime, CommandCall call);

}  // namespace tambolin
