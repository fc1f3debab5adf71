#pragma once
// Reads plaintext bytes of a downloaded item straight from its sealed audio file: only the
// chunks that cover the bytes are read and opened, the wanted bytes are read into the caller's
// buffer and decrypted there, and the rest of a chunk passes through a small window only to
// be checked against the chunk's tag.
#include <cstdint>

#include "offline_library/offline_library_files.h"
#include "core/bytes.h"

namespace tambolin {

// Plaintext bytes [first, last] of the item sealed in `fd` as `manifest` describes, written to
// `out` (last - first + 1 bytes). False when a chunk is missing, short, has no nonce or does
// not open with `key`; `out` then holds nothing to use. Every chunk that is touched is checked
// whole against its tag, also when only part of it is wanted.
bool read_sealed_range(int fd, const Key& key, const Manifest& manifest, std::uint64_t first,
                       std::uint64_t last, char* out);

}  // namespace tambolin
