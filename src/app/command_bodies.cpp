/*
 * Keeps at most one body per command name, checked against the command table when set and looked
 * up by exact name.
 */
#include "app/command_bodies.h"

#include <stdexcept>
#include <utility>

#include "app/command_table.h"

namespace tambolin {

void CommandBodies::set(std::string_view name, CommandBody body) {
  if (find_command_spec(name) == nullptr) throw std::logic_error("body for an unknown command");
  if (!body) throw std::logic_error("empty command body");
  // emplace leaves an existing entry untouched, so the first body stays registered when this
  // throws.
  if (!bodies_.emplace(std::string(name), std::move(body)).second) {
    throw std::logic_error("second body for one command");
  }
}

const CommandBody* CommandBodies::find(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

}  // namespace tambolin
