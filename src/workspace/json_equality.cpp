#include "workspace/json_equality.h"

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
  return signed_value >= 0 && static_cast<Json::number_unsigned_t>(signed_value) ==
                                  u.get_ref<const Json::number_unsigned_t&>();
}

bool objects_equal(const Json& a, const Json& b) {
  if (a.size() != b.size()) return false;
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
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::object: return objects_equal(a, b);
    case Type::array: return arrays_equal(a, b);
    case Type::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Type::number_float:
      return a.get_ref<const Json::number_float_t&>() == b.get_ref<const Json::number_float_t&>();
    default: return a == b;  // null, booleans, binary
  }
}

const Json& element_id(const Json& element) {
  static const Json null_id;
  if (!element.is_object()) return null_id;
  const auto found = element.find("id");
  return found == element.end() ? null_id : *found;
}

void JsonIdSet::insert(const Json& id) {
  if (id.is_string()) {
    texts_.insert(id.get_ref<const std::string&>());
  } else if (!contains(id)) {
    others_.push_back(id);
  }
}

bool JsonIdSet::contains(const Json& id) const {
  if (id.is_string()) return texts_.contains(id.get_ref<const std::string&>());
  for (const Json& other : others_) {
    if (json_equal(id, other)) return true;
  }
  return false;
}

}  // namespace tambolin
