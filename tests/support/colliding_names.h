#pragma once
// Member names chosen to defeat a hash table keyed with the standard library's string hash:
// every name has the same std::hash<std::string_view>, so a table keyed with it puts them all
// in one chain. libstdc++'s hash is a fixed function (MurmurHash2 over 8-byte blocks with a
// fixed seed) that anyone can invert, which is what an adversary sending replies would do.
#include <cstddef>
#include <string>
#include <vector>

namespace tambolin::testing {

// `count` distinct 16-byte names of ASCII bytes (control bytes included), all with one
// std::hash<std::string_view>. The same every run.
std::vector<std::string> names_sharing_one_standard_hash(std::size_t count);

// `count` distinct 16-byte names drawn the same way but without the shared hash: a floor of
// the same size for the names above.
std::vector<std::string> names_of_random_ascii(std::size_t count);

// A JSON object with one member per name, in order, each with the value of its position.
std::string object_with_members(const std::vector<std::string>& names);

}  // namespace tambolin::testing
