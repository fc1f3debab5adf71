#pragma once
// Equality of JSON values as the library compares ids. Unlike nlohmann's operator==, an
// integer never equals a number with a fraction or exponent (1 is not 1.0), and objects are
// equal whatever the order of their members.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.h"

namespace tambolin {

bool json_equal(const Json& a, const Json& b);

// The `id` member of a list element; null when the element is not an object or has none.
const Json& element_id(const Json& element);

// A text that two numbers share exactly when json_equal holds between them, so number ids can
// be hashed; nullopt for anything but a number, and for NaN, which equals nothing.
std::optional<std::string> number_id_key(const Json& id);

// A set of ids under json_equal: texts and numbers are hashed, other values (arrays, objects,
// booleans, null: rare as ids) are searched in turn.
class JsonIdSet {
 public:
  void insert(const Json& id);
  bool contains(const Json& id) const;

 private:
  std::unordered_set<std::string> texts_;
  std::unordered_set<std::string> numbers_;
  std::vector<Json> others_;
};

// The first position given for each id, under json_equal, hashed as JsonIdSet hashes.
class JsonIdIndex {
 public:
  // Keeps the first position of an id added twice.
  void add(const Json& id, std::size_t position);
  std::optional<std::size_t> find(const Json& id) const;

 private:
  std::unordered_map<std::string, std::size_t> texts_;
  std::unordered_map<std::string, std::size_t> numbers_;
  std::vector<std::pair<Json, std::size_t>> others_;
};

}  // namespace tambolin
