#pragma once
// Equality of JSON values as the library compares ids. Unlike nlohmann's operator==, an
// integer never equals a number with a fraction or exponent (1 is not 1.0), and objects are
// equal whatever the order of their members.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.h"

namespace tambolin {

bool json_equal(const Json& a, const Json& b);

// The `id` member of a list element; null when the element is not an object or has none.
const Json& element_id(const Json& element);

// A set of ids under json_equal: texts are hashed, other values are searched in turn.
class JsonIdSet {
 public:
  void insert(const Json& id);
  bool contains(const Json& id) const;

 private:
  std::unordered_set<std::string> texts_;
  std::vector<Json> others_;
};

}  // namespace tambolin
