#pragma once
// The page's commands: their names, where each one runs and the JSON arguments it takes.
#include <span>
#include <string_view>

namespace tambolin {

enum class CommandRuns {
  in_place,  // decoded and run on the thread that delivered the call, answered before return
  task,      // one task on the runtime's task pool
};

// How a JSON argument is read; see argument_decoding.h for what each kind accepts.
enum class ArgumentKind {
  text,
  optional_text,
  text_list,
  optional_text_list,
  flag,
  optional_flag,
  small_count,
  optional_fraction,
};

struct ArgumentSpec {
  std::string_view key;  // camelCase, as the page sends it
  ArgumentKind kind;
};

struct CommandSpec {
  std::string_view name;
  CommandRuns runs;
  std::span<const ArgumentSpec> arguments;  // in decoding order
};

// All 26 commands.
std::span<const CommandSpec> command_specs();

// The command with exactly this name (byte for byte, nothing trimmed); nullptr otherwise.
const CommandSpec* find_command_spec(std::string_view name);

}  // namespace tambolin
