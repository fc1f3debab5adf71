// The value of a Range header sent to a loopback listener.
#include "fuzz_input.h"
#include "loopback_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tambolin::fuzz::read_range_value(tambolin::fuzz::as_text(data, size));
  return 0;
}
