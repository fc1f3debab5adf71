/*
 * Compares JSON values and looks ids up by that same comparison. json_equal settles integers
 * first, then asks for equal types and descends through objects and arrays. JsonIdSet and
 * JsonIdIndex sort ids three ways: texts are hashed as they are, numbers by the key from
 * number_id_key, and the rest are compared one by one. That key and json_equal must agree: if one
 * changes alone, a hashed lookup answers differently from a direct comparison.
 */
#include "workspace/json_equality.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tambolin {
namespace {

using Type = Json::value_t;

bool is_integer(const Json& v) { return v.is_number_integer(); }  // signed or unsigned

bool integers_equal(const Json& a, const Json& b) {
  // nlohmann keeps non-negative parsed integers unsigned and others signed; the value counts.
  const bool a_unsigned = a.type() == Type::number_unsigned;
  const bool b_unsigned = b.type() == Type::number_unsigned;
  if (a_unsigned == b_unsigned) {
    return a_unsigned ? a.get_ref<const Json::number_unsigned_t&>() ==
                            b.get_ref<const Json::number_unsigned_t&>()
                      : a.get_ref<const Json::number_integer_t&>() ==
                            b.get_ref<const Json::number_integer_t&>();
  }
  const Json& u = a_unsigned ? a : b;
  const Json& s = a_unsigned ? b : a;
  const auto signed_value = s.get_ref<const Json::number_integer_t&>();
  // The sign is checked before the cast, which would otherwise turn -1 into the largest unsigned
  // value and make it equal to that number.
  return signed_value >= 0 && static_cast<Json::number_unsigned_t>(signed_value) ==
                                  u.get_ref<const Json::number_unsigned_t&>();
}

bool objects_equal(const Json& a, const Json& b) {
  if (a.size() != b.size()) return false;
  // Member names are unique within an object, so with equal sizes, finding each member of `a` in
  // `b` leaves none of `b` unmatched; one direction is enough.
  for (auto it = a.begin(); it != a.end(); ++it) {
    const auto other = b.find(it.key());
    if (other == b.end() || !json_equal(*it, *other)) return false;
  }
  return true;
}

bool arrays_equal(const Json& a, const Json& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!json_equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
  // Integers are settled before the types are compared, because 5 may be held signed in one value
  // and unsigned in the other. 1 against 1.0 ends here as unequal.
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::object: return objects_equal(a, b);
    case Type::array: return arrays_equal(a, b);
    case Type::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Type::number_float:
      // Compared as doubles, so NaN differs even from itself and 0.0 equals -0.0; number_id_key
      // follows both rules.
      return a.get_ref<const Json::number_float_t&>() == b.get_ref<const Json::number_float_t&>();
    default: return a == b;  // null, booleans, binary
  }
}

// The reference points into `element`, or to one null shared by all calls, so it must not outlive
// the element.
const Json& element_id(const Json& element) {
  static const Json null_id;
  if (!element.is_object()) return null_id;
  const auto found = element.find("id");
  return found == element.end() ? null_id : *found;
}

std::optional<std::string> number_id_key(const Json& id) {
  switch (id.type()) {
    // Signed and unsigned integers of one value print alike.
    case Type::number_integer: return "i" + std::to_string(id.get_ref<const Json::number_integer_t&>());
    case Type::number_unsigned: return "i" + std::to_string(id.get_ref<const Json::number_unsigned_t&>());
    case Type::number_float: {
      const double value = id.get_ref<const Json::number_float_t&>();
      if (std::isnan(value)) return std::nullopt;
      if (value == 0) return "f0";  // 0.0 == -0.0
      // The shortest text that reads back as the same double: one text per value.
      std::array<char, 32> text{};
      // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
      // so the buffer always suffices and the error code needs no look.
      const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
      // The prefix keeps the kinds apart: to_chars writes 1.0 as "1", which becomes "f1", while
      // the integer 1 becomes "i1".
      return "f" + std::string(text.data(), written.ptr);
    }
    default: return std::nullopt;
  }
}

void JsonIdSet::insert(const Json& id) {
  if (id.is_string()) {
    texts_.insert(id.get_ref<const std::string&>());
  } else if (auto key = number_id_key(id)) {
    numbers_.insert(std::move(*key));
  } else if (!contains(id)) {
    // NaN has no key and equals nothing, so each insert of it adds another entry that no lookup
    // finds.
    others_.push_back(id);
  }
}

bool JsonIdSet::contains(const Json& id) const {
  if (id.is_string()) return texts_.contains(id.get_ref<const std::string&>());
  if (const auto key = number_id_key(id)) return numbers_.contains(*key);
  for (const Json& other : others_) {
    if (json_equal(id, other)) return true;
  }
  return false;
}

void JsonIdIndex::add(const Json& id, std::size_t position) {
  if (id.is_string()) {
    // try_emplace leaves an existing entry alone: an id added at 0 and again at 3 is found at 0.
    // The other two branches keep the first position too.
    texts_.try_emplace(id.get_ref<const std::string&>(), position);
  } else if (auto key = number_id_key(id)) {
    numbers_.try_emplace(std::move(*key), position);
  } else if (!find(id)) {
    others_.emplace_back(id, position);
  }
}

std::optional<std::size_t> JsonIdIndex::find(const Json& id) const {
  if (id.is_string()) {
    const auto found = texts_.find(id.get_ref<const std::string&>());
    return found == texts_.end() ? std::nullopt : std::optional(found->second);
  }
  if (const auto key = number_id_key(id)) {
    const auto found = numbers_.find(*key);
    return found == numbers_.end() ? std::nullopt : std::optional(found->second);
  }
  for (const auto& [other, position] : others_) {
    if (json_equal(id, other)) return position;
  }
  return std::nullopt;
}

}  // namespace tambolin
