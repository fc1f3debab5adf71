/*
 * Walks UTF-8 text one sequence at a time, to check it or to cut it into words. Both walks take
 * their step from the same length function, where 0 means malformed: the check stops there, while
 * the split steps over one byte and goes on. Only sequences found well-formed are decoded and
 * compared with the white space characters.
 */
#include "audio_serving/utf8_words.h"

#include <cstddef>
#include <cstdint>

namespace tambolin {
namespace {

// Length of the well-formed sequence starting at `at`, or 0.
std::size_t sequence_length(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  const std::size_t left = bytes.size() - at;
  const auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are left out because they could only begin overlong forms. The count of
  // bytes left is tested first, so nothing is read past the end.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(at + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !continuation(at + 1) || !continuation(at + 2)) return 0;
    const std::uint8_t second = byte(at + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !continuation(at + 1) || !continuation(at + 2) || !continuation(at + 3)) return 0;
    const std::uint8_t second = byte(at + 1);
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// `length` must come from `sequence_length`, as nothing is checked again here. E2 80 89 gives
// 0x2000 + 0 + 0x09, the thin space U+2009.
char32_t decode(std::string_view bytes, std::size_t at, std::size_t length) {
  // Goes through an unsigned byte first, or a signed char above 0x7F would spread its sign over
  // the high bits.
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(bytes[i])); };
  switch (length) {
    case 1: return byte(at);
    case 2: return ((byte(at) & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    case 3: return ((byte(at) & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    default:
      return ((byte(at) & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) | ((byte(at + 2) & 0x3F) << 6) |
             (byte(at + 3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = sequence_length(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The words are views into `text`, so they are good only as long as its bytes live.
std::vector<std::string_view> split_at_unicode_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (at < text.size()) {
    const std::size_t length = sequence_length(text, at);
    // A malformed byte (not expected in checked text) counts as part of a word.
    const bool space = length != 0 && is_white_space(decode(text, at, length));
    if (space && in_word) {
      words.push_back(text.substr(word_start, at - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = at;
      in_word = true;
    }
    at += length == 0 ? 1 : length;
  }
  // No space follows the last word to close it, so it is added here.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace tambolin
