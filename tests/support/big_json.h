#pragma once
// JSON texts shaped to break a careless reader: nesting far deeper than any record, objects
// far wider, and lists of far more small values. Built at test time rather than kept as files of hundreds of kilobytes.
#include <cstddef>
#include <string>

namespace tambolin::testing {

// `levels` arrays, each the only element of the one around it: [[[...]]].
std::string nested_arrays(std::size_t levels);

// `levels` objects, each the member "a" of the one around it: {"a":{"a":...{}}}.
std::string nested_objects(std::size_t levels);

// The members "m0":0, "m1":1, ... without braces, to be spliced into a record.
std::string numbered_members(std::size_t count);

// An object of `count` numbered members.
std::string wide_object(std::size_t count);

// An object of `members` members whose names are `name_length` bytes long (its number, padded
// in front with "n"), each of value `value`, a JSON text.
std::string object_of_named_members(int members, std::size_t name_length, const std::string& value);

// A list of as many copies of `element` as fit in `bytes` of text: [e,e,...,e].
std::string list_filled_to(const std::string& element, std::size_t bytes);

}  // namespace tambolin::testing
