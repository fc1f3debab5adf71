#pragma once
// Bytes from outside the program (file names) turned into UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>

namespace tambolin {

// Valid UTF-8 is kept as it is; every maximal ill-formed sequence becomes U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The first `count` code points of valid UTF-8 text; a character is never split.
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace tambolin
