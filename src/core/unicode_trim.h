#pragma once
#include <string_view>

namespace tambolin {

// Removes Unicode White_Space characters from both ends of UTF-8 text: U+0009-000D, 0020,
// 0085, 00A0, 1680, 2000-200A, 2028, 2029, 202F, 205F and 3000. Invalid UTF-8 at an end is
// kept as it is.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tambolin
