// The service's bytes for an item where the audio proxy looks for a tag and a frame.
#include "fuzz_input.h"
#include "loopback_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tambolin::fuzz::read_media_bytes(tambolin::fuzz::as_text(data, size));
  return 0;
}
