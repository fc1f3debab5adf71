#pragma once
// UTF-8 checks the loopback proxy makes on a request head.
#include <string_view>
#include <vector>

namespace tambolin {

// True when `bytes` is well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The words of valid UTF-8 `text`, split at runs of Unicode White_Space (the characters
// `trim_unicode_space` removes); no empty words.
std::vector<std::string_view> split_at_unicode_space(std::string_view text);

}  // namespace tambolin
