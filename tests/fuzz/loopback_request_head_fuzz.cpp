// The head of a request to a loopback listener.
#include "fuzz_input.h"
#include "loopback_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tambolin::fuzz::read_loopback_request_head(tambolin::fuzz::as_text(data, size));
  return 0;
}
