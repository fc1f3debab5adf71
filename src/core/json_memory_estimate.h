#pragma once
// What a Json value takes in memory, estimated piece by piece while it is read, so that a reader
// can stop before it builds more than its text deserves. Bytes of text are a poor measure: a
// library takes about 4.7 bytes of memory per byte of its text as read, while a text of small
// values, or of short objects with long names, takes 10 to 32 (each value a 16-byte slot, each
// text, array and object a block of its own, each text or name of more than 15 bytes a buffer,
// and each object of 16 members or more an index that holds its names again).
//
// A value costs less once copied: as read, its vectors and texts hold the room they grew into
// (a track of 12 members holds room for 16), while a copy holds each exactly. A value from
// outside is usually kept twice (the view cache keeps a copy of each view it publishes), so both
// are estimated: a library costs 8.5 bytes per byte of its text read and copied, while values
// that fill their blocks exactly cost their full price twice.
//
// The estimate follows the blocks the value is made of as read_json builds them and as
// nlohmann's copy makes them: libstdc++'s strings (15 bytes held in place, a longer one in a
// buffer that grew by doubling while it was read, exact in a copy) and vectors (capacity
// doubling as elements are added, exact in a copy), the object's index (member_name_index.h,
// copied with the object), and glibc's allocator (a block is the request and an 8-byte header,
// rounded up to 16 bytes, at least 32). For the shapes of bench/json_reply_memory_service_bench
// it is within a few percent of what the allocator reports, above it rather than below.
#include <cstddef>

#include "core/json.h"

namespace tambolin {

class JsonMemoryEstimate {
 public:
  // A text value of `length` bytes.
  void text(std::size_t length);
  // An array or an object opened (its own block; its elements are counted as they come).
  void container(bool object);
  // An element added to an array, which now holds `size` elements.
  void element(std::size_t size);
  // The last member of `members`, just added.
  void member(const Json::object_t& members);
  // `count` members of short names that a caller will add to `members` once it is read.
  void members_added(const Json::object_t& members, std::size_t count);

  // The value as read, and one copy of it.
  std::size_t bytes() const { return read_ + copied_; }
  std::size_t read_bytes() const { return read_; }
  std::size_t copied_bytes() const { return copied_; }

 private:
  std::size_t read_ = 0;
  std::size_t copied_ = 0;
};

}  // namespace tambolin
