// The home record and the queued operations applied to it. The input's first line is a
// stored operation record, the rest a home reply; both are read as the program reads them,
// and the operation is applied to the home and turned into its service request.
#include "core/json.h"
#include "account/http_client.h"
#include "fuzz_input.h"
#include "workspace/apply_operation.h"
#include "workspace/operation.h"
#include "workspace/sync_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tambolin;
  const auto text = fuzz::as_text(data, size);
  const auto line_end = text.find('\n');
  const std::string operation_text(text.substr(0, line_end));
  const std::string home_text(line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1));

  const auto reply = classify_sync_reply(HttpReply{HttpReply::Stage::complete, 200, home_text});
  auto home = parse_json(home_text);
  const auto operation = operation_from_record_text(operation_text);
  if (!operation) return 0;
  (void)sync_request_for(*operation);
  if (home && home->is_object()) {
    apply_operation(*home, *operation);
    (void)to_json_text(*home);
  }
  if (reply.accepted) {
    Json applied = reply.reply;
    if (applied.is_object()) apply_operation(applied, *operation);
  }
  return 0;
}
