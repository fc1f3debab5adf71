// A message from the page: read as the shell's command channel reads it, then its arguments
// decoded as every command of the table would decode them.
#include "app/argument_decoding.h"
#include "app/command_table.h"
#include "core/json.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tambolin;
  const auto message = parse_json(fuzz::as_text(data, size));
  if (!message || !message->is_object()) return 0;
  const auto args = message->find("args");
  const Json& arguments = args == message->end() ? *message : *args;
  for (const auto& command : command_specs()) (void)decode_arguments(command, arguments);
  return 0;
}
