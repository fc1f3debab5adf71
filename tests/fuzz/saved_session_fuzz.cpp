// The saved session's text, as read back after it was unprotected.
#include "account/saved_session.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto session = tambolin::parse_session_json(tambolin::fuzz::as_text(data, size));
  if (session) tambolin::fuzz::require(session->key.size() == 32, "a read session has a whole key");
  return 0;
}
