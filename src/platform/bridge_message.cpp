/*
 * Parses in two steps: a fault in the message itself refuses it whole, while a fault in the text
 * under `args` costs only the arguments.
 */
#include "platform/bridge_message.h"

#include <utility>

namespace tambolin {

std::optional<BridgeMessage> read_bridge_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto secret = parsed->find("secret");
  const auto command = parsed->find("command");
  if (secret == parsed->end() || !secret->is_string()) return std::nullopt;
  if (command == parsed->end() || !command->is_string()) return std::nullopt;

  BridgeMessage message{secret->get<std::string>(), command->get<std::string>(), std::string(), Json::object()};
  if (const auto page = parsed->find("page"); page != parsed->end() && page->is_string()) {
    message.page = page->get<std::string>();
  }
  const auto args = parsed->find("args");
  if (args == parsed->end() || args->is_null()) return message;
  // Arguments sent as a bare object are unreadable too: "args":{} gives nullopt, "args":"{}" an
  // empty object.
  if (!args->is_string()) {
    message.args.reset();
    return message;
  }
  message.args = parse_json(args->get<std::string>());
  // The text "null" parses to a null value, which counts as no arguments.
  if (message.args && message.args->is_null()) message.args = Json::object();
  return message;
}

}  // namespace tambolin
