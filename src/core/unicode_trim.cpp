#include "core/unicode_trim.h"

#include <cstdint>

namespace tambolin {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Decodes the code point starting at `pos`; 0 length when the bytes are not a white-space
// candidate (only one- to three-byte sequences can be white space).
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& out) {
  const std::uint8_t b0 = byte_at(s, pos);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0 && pos + 1 < s.size() && (byte_at(s, pos + 1) & 0xC0) == 0x80) {
    out = static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte_at(s, pos + 1) & 0x3F));
    return 2;
  }
  if ((b0 & 0xF0) == 0xE0 && pos + 2 < s.size() && (byte_at(s, pos + 1) & 0xC0) == 0x80 &&
      (byte_at(s, pos + 2) & 0xC0) == 0x80) {
    out = static_cast<char32_t>(((b0 & 0x0F) << 12) | ((byte_at(s, pos + 1) & 0x3F) << 6) |
                                (byte_at(s, pos + 2) & 0x3F));
    return 3;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_at(text, begin, c);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last code point (at most three bytes back).
    std::size_t start = end - 1;
    while (start > begin && end - start < 3 && (byte_at(text, start) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    const std::size_t len = decode_at(text, start, c);
    if (len == 0 || start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tambolin
