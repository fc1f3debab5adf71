#include "support/colliding_names.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

namespace tambolin::testing {
namespace {

// libstdc++'s _Hash_bytes for a 64-bit size_t, which std::hash<std::string_view> calls with
// this seed.
constexpr std::uint64_t kSeed = 0xc70f6907U;
constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793U} << 32U) + 0x5bd1e995U;
constexpr std::size_t kBlock = 8;
constexpr std::size_t kNameBytes = 2 * kBlock;

constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47U); }

// The inverse of kMul modulo 2^64 (Newton's iteration doubles the correct low bits each step).
constexpr std::uint64_t inverse_of(std::uint64_t odd) {
  std::uint64_t inverse = odd;
  for (int i = 0; i < 6; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}
constexpr std::uint64_t kMulInverse = inverse_of(kMul);
static_assert(kMul * kMulInverse == 1);

// What one 8-byte block adds into the running hash, and back. shift_mix undoes itself once
// the shift is more than half the width.
constexpr std::uint64_t mix_block(std::uint64_t block) { return shift_mix(block * kMul) * kMul; }
constexpr std::uint64_t unmix_block(std::uint64_t mixed) { return shift_mix(mixed * kMulInverse) * kMulInverse; }
static_assert(unmix_block(mix_block(0x0123456789abcdefU)) == 0x0123456789abcdefU);

// The running hash of a 16-byte name after its first block.
std::uint64_t after_first_block(std::uint64_t first) {
  return ((kSeed ^ (kNameBytes * kMul)) ^ mix_block(first)) * kMul;
}

bool all_ascii(std::uint64_t block) { return (block & 0x8080808080808080U) == 0; }

std::string name_of(std::uint64_t first, std::uint64_t second) {
  std::string name(kNameBytes, '\0');
  std::memcpy(name.data(), &first, kBlock);
  std::memcpy(name.data() + kBlock, &second, kBlock);
  return name;
}

// Names from first blocks of random ASCII bytes; `second_for` answers the second block for a
// first one. Only names whose blocks are both ASCII are kept, so that they are valid JSON text.
template <class SecondFor>
std::vector<std::string> distinct_names(std::size_t count, SecondFor second_for) {
  std::mt19937_64 random(20240611);
  std::vector<std::string> names;
  names.reserve(count);
  // Names differ when their first blocks do (the names themselves would all share a bucket).
  std::unordered_set<std::uint64_t> firsts;
  while (names.size() < count) {
    const std::uint64_t first = random() & 0x7f7f7f7f7f7f7f7fU;
    const std::uint64_t second = second_for(first, random);
    if (!all_ascii(second) || !firsts.insert(first).second) continue;
    names.push_back(name_of(first, second));
  }
  return names;
}

void append_json_string(std::string& text, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  text += '"';
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20) {
      text += "\\u00";
      text += kHex[byte >> 4U];
      text += kHex[byte & 0xfU];
    } else {
      text += c;
    }
  }
  text += '"';
}

}  // namespace

std::vector<std::string> names_sharing_one_standard_hash(std::size_t count) {
  // Every name ends with the same running hash before the final mixing, so all hash alike:
  // the second block is solved for that target from the first.
  constexpr std::uint64_t kTarget = 0x5441'4d42'4f4c'494eU;
  auto names = distinct_names(count, [](std::uint64_t first, std::mt19937_64&) {
    return unmix_block(kTarget ^ after_first_block(first));
  });
  // The construction follows libstdc++'s code; a library that hashes otherwise would make
  // every test built on these names prove nothing.
  const std::size_t shared = std::hash<std::string_view>{}(names.front());
  for (const auto& name : names) {
    if (std::hash<std::string_view>{}(name) != shared) {
      throw std::logic_error("std::hash is not the function these names were built for");
    }
  }
  return names;
}

std::vector<std::string> names_of_random_ascii(std::size_t count) {
  return distinct_names(count, [](std::uint64_t, std::mt19937_64& random) { return random(); });
}

std::string object_with_members(const std::vector<std::string>& names) {
  std::string text = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ',';
    append_json_string(text, names[i]);
    text += ':';
    text += std::to_string(i);
  }
  text += '}';
  return text;
}

}  // namespace tambolin::testing
