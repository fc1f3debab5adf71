#include "core/json.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/json_memory_estimate.h"

namespace tambolin {
namespace {

using Kind = JsonReadFailure::Kind;

// Builds the value from nlohmann's reading events, checking the limits as it goes. Written
// out rather than nlohmann's callback parser, which copies every member name into a JSON
// value for the callback and ran four times slower on records of many small objects. A
// handler that answers false stops the reading at once.
class CheckedBuilder {
 public:
  CheckedBuilder(Json& root, const JsonReadRules& rules, std::size_t memory_budget)
      : root_(root), rules_(rules), memory_budget_(memory_budget) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) { return add(Json(value)); }
  // The reader clears its buffer before it reads the next token, so the text can be taken.
  bool string(Json::string_t& value) {
    memory_.text(value.size());
    return add(Json(std::move(value)));
  }
  bool binary(Json::binary_t& /*value*/) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t /*size*/) { return open(Json::value_t::object); }
  bool start_array(std::size_t /*size*/) { return open(Json::value_t::array); }
  bool end_object() {
    if (rules_.added_to_object) {
      const std::size_t added = rules_.added_to_object(*open_.back());
      if (!count(added)) return false;
      // Each added member is a name and its value.
      memory_.members_added(open_.back()->get_ref<const Json::object_t&>(), (added + 1) / 2);
      if (!within_budget()) return false;
    }
    return close();
  }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    if (!count_one()) return false;
    if (open_.size() == 1 && rules_.on_top_level_member) rules_.on_top_level_member(name);
    auto& members = open_.back()->get_ref<Json::object_t&>();
    // The object's own index tells whether the name came before, so no set of seen names is
    // kept beside it. A repeated name that is allowed keeps its first place and its last
    // value, as nlohmann's ordered object did.
    const auto [member, added] = members.emplace(std::move(name), Json());
    if (!added && rules_.refuse_repeated_members) return stop(Kind::repeated_member);
    slot_ = &member->second;
    if (added) memory_.member(members);
    return within_budget();
  }

  template <class Error>
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const Error& error) {
    // 406: a number too large for a double.
    failure_ = JsonReadFailure{error.id == 406 ? Kind::number_out_of_range : Kind::malformed, position};
    return false;
  }

  const std::optional<JsonReadFailure>& failure() const { return failure_; }

 private:
  // Places a finished value where the reading stands: the root, the next array element or
  // the member whose name was just read. Returns where it went; null when an array would grow
  // past the budget.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      // Counted before the element goes in: a growing array holds its old buffer and one twice
      // as large at once, so a large one is refused before the larger buffer is asked for.
      memory_.element(elements.size() + 1);
      if (!within_budget()) return nullptr;
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool add(Json&& value) {
    if (!count_one()) return false;
    return place(std::move(value)) != nullptr && within_budget();
  }

  // Only the innermost open container grows, so the pointers kept to the outer ones stay
  // valid while their vectors do not move.
  bool open(Json::value_t type) {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return stop(Kind::too_deep);
    if (!count_one()) return false;
    memory_.container(type == Json::value_t::object);
    Json* const placed = place(Json(type));
    if (placed == nullptr) return false;
    open_.push_back(placed);
    return within_budget();
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  // Counts one more value or member name against kMaxJsonValuesAndNames.
  bool count_one() { return count(1); }

  bool count(std::size_t values) {
    // Compared before adding: a count from the caller may be as large as it likes.
    if (values > kMaxJsonValuesAndNames - counted_) return stop(Kind::too_many_values);
    counted_ += values;
    return true;
  }

  // Checked after each piece is built: a text is refused one value past its budget at most.
  bool within_budget() { return memory_.bytes() <= memory_budget_ || stop(Kind::too_costly); }

  bool stop(Kind kind) {
    failure_ = JsonReadFailure{kind, 0};
    return false;
  }

  Json& root_;
  const JsonReadRules& rules_;
  std::vector<Json*> open_;
  Json* slot_ = nullptr;
  std::size_t counted_ = 0;
  JsonMemoryEstimate memory_;
  const std::size_t memory_budget_;
  std::optional<JsonReadFailure> failure_;
};

// Takes a value apart from its innermost parts out. nlohmann's destructor moves the elements of
// each array or object it frees onto a list of its own (to free deep values without recursing),
// so a large array refused part-way briefly held its elements twice: 2.5 million zeros peaked at
// 1.8 times a library of their size. Emptied from the back first, nothing is moved. Recursing is
// safe: what was read is no deeper than kMaxJsonDepth.
void take_apart(Json& value) {
  if (value.is_array()) {
    auto& elements = value.get_ref<Json::array_t&>();
    while (!elements.empty()) {
      take_apart(elements.back());
      elements.pop_back();
    }
  } else if (value.is_object()) {
    for (auto& member : value.get_ref<Json::object_t&>()) take_apart(member.second);
  }
}

}  // namespace

std::string JsonReadFailure::describe() const {
  switch (kind) {
    case Kind::too_deep: return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    case Kind::too_many_values:
      return "JSON holds more than " + std::to_string(kMaxJsonValuesAndNames) + " values and member names";
    case Kind::too_costly: return "JSON would take more memory than its size allows";
    case Kind::repeated_member: return "JSON object names a member twice";
    case Kind::number_out_of_range: return "JSON value out of range";
    case Kind::malformed: break;
  }
  return "JSON parse error at byte " + std::to_string(byte);
}

std::expected<Json, JsonReadFailure> read_json(std::string_view text, const JsonReadRules& rules) {
  Json value;
  CheckedBuilder builder(value, rules, rules.bound_memory_by_size ? json_memory_budget(text.size()) : SIZE_MAX);
  const bool read = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true);
  if (builder.failure() || !read) {
    take_apart(value);
    return std::unexpected(builder.failure().value_or(JsonReadFailure{}));
  }
  return value;
}

std::size_t json_memory_budget(std::size_t text_bytes) {
  const double budget =
      static_cast<double>(kJsonMemoryAllowance) + kJsonMemoryPerTextByte * static_cast<double>(text_bytes);
  // Past what a size_t holds (a text no memory could hold), no budget.
  if (budget >= static_cast<double>(SIZE_MAX)) return SIZE_MAX;
  return static_cast<std::size_t>(budget);
}

std::optional<Json> parse_json(std::string_view text) {
  auto value = read_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<Json> parse_json_strict(std::string_view text) {
  auto value = read_json(text, {.refuse_repeated_members = true,
                                .on_top_level_member = {},
                                .added_to_object = {},
                                .bound_memory_by_size = false});
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<Json> parse_json_reply(std::string_view text) {
  auto value = read_json(text, {.refuse_repeated_members = false,
                                .on_top_level_member = {},
                                .added_to_object = {},
                                .bound_memory_by_size = true});
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tambolin
