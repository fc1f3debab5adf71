#pragma once
// One message of the page's command bridge, as the bridge script writes it: a JSON object with
// the per-run `secret`, the sending page's name `page`, the `command` name and `args`, the JSON
// text of the arguments object.
// The arguments travel as a text of their own (JSON.stringify writes a lone UTF-16 surrogate
// as an escape that no JSON reader accepts), so arguments that cannot be read leave the
// command's name readable and the call can be refused with a text that names it.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tambolin {

struct BridgeMessage {
  std::string secret;
  std::string command;
  // The name the sending page's bridge script gave itself; empty when it has none.
  std::string page;
  // The arguments object (absent or null arguments count as an empty object); nullopt when
  // their text cannot be read as JSON.
  std::optional<Json> args;
};

// Nullopt when the message is not such an object or its `secret` or `command` is not a text.
// A `page` that is not a text counts as none.
std::optional<BridgeMessage> read_bridge_message(std::string_view text);

}  // namespace tambolin
