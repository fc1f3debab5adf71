#include "app/dispatcher.h"

#include <memory>
#include <utility>

#include "app/answer_once.h"
#include "app/argument_decoding.h"
#include "app/command_dispatch.h"
#include "app/command_table.h"

namespace tambolin {

namespace {

// Decodes the arguments and runs the body; any exception becomes the fallback answer.
void run_command(const CommandSpec& entry, const CommandBody& body, AppHandle& app,
                 Session& session, const std::optional<Json>& args, AnswerOnce& answer) {
  try {
    auto decoded = args ? decode_arguments(entry, *args)
                        : Result<DecodedArgs>(fail(unreadable_arguments_text(entry.name)));
    if (!decoded) {
      answer.give(fail(std::move(decoded.error())));
      return;
    }
    answer.give(body(app, session, *decoded));
  } catch (...) {
    answer.give(fail(kCommandFailed));
  }
}

}  // namespace

bool dispatch_command(const CommandBodies& bodies, AppHandle& app, Session& session,
                      TaskRuntime& runtime, CommandCall call) {
  const CommandSpec* entry = find_command_spec(call.name);
  if (entry == nullptr) return false;
  const CommandBody* body = bodies.find(entry->name);
  if (body == nullptr) return false;

  auto answer = std::make_shared<AnswerOnce>(std::move(call.answer), kCommandFailed);
  if (entry->runs == CommandRuns::in_place) {
    run_command(*entry, *body, app, session, call.args, *answer);
    return true;
  }
  // The task keeps its own copy of the body, so it outlives any change to `bodies`; `app` and
  // `session` belong to the shell for the life of the process.
  try {
    runtime.spawn([entry, task_body = *body, &app, &session, args = std::move(call.args),
                   answer]() mutable {
      run_command(*entry, task_body, app, session, args, *answer);
    });
  } catch (...) {
    answer->give(fail(kCommandFailed));
  }
  return true;
}

bool dispatch_command(AppHandle& app, Session& session, TaskRuntime& runtime, CommandCall call) {
  return dispatch_command(program_command_bodies(), app, session, runtime, std::move(call));
}

}  // namespace tambolin
