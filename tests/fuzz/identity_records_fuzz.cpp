// The identity service's replies: sign-in, token renewal and the refusal's error code.
#include "account/identity_records.h"
#include "account/identity_request.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tambolin;
  const auto body = fuzz::as_text(data, size);
  (void)read_firebase_login(body);
  (void)read_firebase_refresh(body);
  (void)identity_error_code(HttpReply{HttpReply::Stage::complete, 400, std::string(body)});
  return 0;
}
