#include "core/json_memory_estimate.h"

#include <iterator>
#include <string>
#include <utility>

namespace tambolin {
namespace {

// What glibc's allocator takes for a request of `bytes`: an 8-byte header, 16-byte alignment,
// 32 bytes at least; nothing for nothing.
constexpr std::size_t block(std::size_t bytes) {
  if (bytes == 0) return 0;
  const std::size_t rounded = (bytes + 8 + 15) / 16 * 16;
  return rounded < 32 ? 32 : rounded;
}

constexpr std::size_t kHeldInPlace = 15;  // libstdc++'s strings hold this many bytes themselves

// The buffer of a text as read: nlohmann's reader moves its token buffer into the value, and
// that buffer grew by doubling from the 15 bytes held in place, so it is up to twice the text.
constexpr std::size_t read_text_buffer(std::size_t length) {
  if (length <= kHeldInPlace) return 0;
  std::size_t capacity = kHeldInPlace;
  while (capacity < length) capacity *= 2;
  return block(capacity + 1);
}

// The buffer of a text copied: its length exactly.
constexpr std::size_t copied_text_buffer(std::size_t length) {
  return length <= kHeldInPlace ? 0 : block(length + 1);
}

// A vector's buffer as its `size`-th element is appended, grown by doubling: its block when it
// grows, less the block it leaves (freed, and used again by later values of the same size).
constexpr std::size_t read_growth(std::size_t size, std::size_t slot) {
  const std::size_t before = size - 1;
  if (before != 0 && (before & (before - 1)) != 0) return 0;  // room was left
  return block((before == 0 ? 1 : 2 * before) * slot) - block(before * slot);
}

// The same for a copy, whose buffer holds its elements exactly: what the buffer of `size`
// elements takes more than one of `size` - 1.
constexpr std::size_t copied_growth(std::size_t size, std::size_t slot) {
  return block(size * slot) - block((size - 1) * slot);
}

using Members = Json::object_t;
using Index = MemberNameIndex<std::string, Members::size_type>;
constexpr std::size_t kIndexFrom = Members::kIndexFrom;

// One name of an object's index, as read and as copied alike: a node of the hash table (its
// link, the name, the position and the name's hash) with its own copy of the name, and its share
// of the table's buckets (at most one name a bucket, and up to twice as many buckets as names
// once it grew).
constexpr std::size_t index_entry(std::size_t length) {
  const std::size_t node =
      block(sizeof(void*) + sizeof(std::pair<const std::string, Members::size_type>) + sizeof(std::size_t));
  return node + copied_text_buffer(length) + 2 * sizeof(void*);
}

// The name of a member that a caller adds, as long as the longest it adds (the availability
// pass's "can_add_to_playlist").
constexpr std::size_t kAddedNameLength = 19;

}  // namespace

void JsonMemoryEstimate::text(std::size_t length) {
  read_ += block(sizeof(Json::string_t)) + read_text_buffer(length);
  copied_ += block(sizeof(Json::string_t)) + copied_text_buffer(length);
}

void JsonMemoryEstimate::container(bool object) {
  const std::size_t own = object ? block(sizeof(Json::object_t)) : block(sizeof(Json::array_t));
  read_ += own;
  copied_ += own;
}

void JsonMemoryEstimate::element(std::size_t size) {
  read_ += read_growth(size, sizeof(Json));
  copied_ += copied_growth(size, sizeof(Json));
}

void JsonMemoryEstimate::member(const Json::object_t& members) {
  const std::size_t size = members.size();
  const std::size_t length = std::prev(members.end())->first.size();
  read_ += read_growth(size, sizeof(Members::value_type)) + read_text_buffer(length);
  copied_ += copied_growth(size, sizeof(Members::value_type)) + copied_text_buffer(length);
  if (size < kIndexFrom) return;
  // The index is made when the object reaches kIndexFrom members, with every name so far, and
  // grows with each later member; a copy of the object copies it.
  std::size_t index = 0;
  if (size == kIndexFrom) {
    index += block(sizeof(Index));
    for (const auto& [name, value] : members) index += index_entry(name.size());
  } else {
    index += index_entry(length);
  }
  read_ += index;
  copied_ += index;
}

void JsonMemoryEstimate::members_added(const Json::object_t& members, std::size_t count) {
  const std::size_t before = members.size();
  for (std::size_t size = before + 1; size <= before + count; ++size) {
    // Names given by the caller are copied in at their length, in both.
    const std::size_t name = copied_text_buffer(kAddedNameLength);
    read_ += read_growth(size, sizeof(Members::value_type)) + name;
    copied_ += copied_growth(size, sizeof(Members::value_type)) + name;
    if (size < kIndexFrom) continue;
    std::size_t index = index_entry(kAddedNameLength);
    if (size == kIndexFrom) {
      index += block(sizeof(Index)) + (size - 1 - before) * index_entry(kAddedNameLength);
      for (const auto& [existing, value] : members) index += index_entry(existing.size());
    }
    read_ += index;
    copied_ += index;
  }
}

}  // namespace tambolin
