// The offline library's own files: the index of downloaded playlists and an item's manifest.
// What is read writes back to a text that reads as the same record.
#include "offline_library/offline_library_files.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tambolin;
  const auto text = fuzz::as_text(data, size);
  if (const auto index = parse_offline_index(text)) {
    const auto again = parse_offline_index(offline_index_text(*index));
    fuzz::require(again && *again == *index, "the index reads back as written");
  }
  if (const auto manifest = parse_manifest(text)) {
    const auto again = parse_manifest(manifest_text(*manifest));
    fuzz::require(again && *again == *manifest, "the manifest reads back as written");
  }
  return 0;
}
