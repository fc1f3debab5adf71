#pragma once
// The bodies of the commands: what each command does once its arguments are decoded. Every
// subsystem registers its bodies into one CommandBodies (see command_registry.cpp); a command
// whose body is not registered is not offered to the page at all.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "account/session.h"
#include "app/argument_decoding.h"
#include "app/command_value.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// The result value (JSON null for the commands that answer nothing) or the user's Spanish text.
using CommandBody = std::function<Result<CommandValue>(AppHandle&, Session&, const DecodedArgs&)>;

class CommandBodies {
 public:
  // Registers the body of a command of the table; throws std::logic_error for any other name,
  // an empty body or a second body for the same name, so that a misspelt or doubled
  // registration fails at start rather than going unseen.
  void set(std::string_view name, CommandBody body);

  // The body of exactly this name; nullptr when none is registered.
  const CommandBody* find(std::string_view name) const;

 private:
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

// The bodies of this program, registered once on first use.
const CommandBodies& program_command_bodies();

}  // namespace tambolin
