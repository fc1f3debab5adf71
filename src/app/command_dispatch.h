#pragma once
// The dispatcher over a given set of bodies. The program's dispatch_command (dispatcher.h) uses
// program_command_bodies(); tests hand in their own.
#include "app/command_bodies.h"
#include "app/command_call.h"
#include "app/task_runtime.h"

namespace tambolin {

// The answer of a call whose body ended by an exception instead of a result.
inline constexpr const char* kCommandFailed = "No pudimos completar la solicitud.";

// Returns false, without answering, when the name is not in the command table or its body is
// not among `bodies`. Otherwise answers the call exactly once: in place before returning, or
// from the task runtime.
bool dispatch_command(const CommandBodies& bodies, AppHandle& app, Session& session,
                      TaskRuntime& runtime, CommandCall call);

}  // namespace tambolin
