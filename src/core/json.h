#pragma once
// JSON as the program reads and writes it. Records keep their members in the order written,
// and every text from outside is read under the same limits (see read_json).
// g++ 12 reports a null dereference inside nlohmann's iterators wherever a found member is
// read after a call it cannot see into (the index's hash): it assumes the value may have
// turned into an array meanwhile, whose unused iterator is null. The warning is silenced for
// nlohmann's own code only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <nlohmann/json.hpp>
#pragma GCC diagnostic pop

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/indexed_ordered_map.h"

namespace tambolin {

using Json = nlohmann::basic_json<IndexedOrderedMap>;

// Deepest nesting of arrays and objects a text may have, far beyond any real record. Copying,
// writing and comparing a value recurse once per level, so a deeper value from outside could
// overflow the stack; it is refused while it is read, before any of it is built.
inline constexpr int kMaxJsonDepth = 512;

// Most values and member names together a text may hold. Bytes do not bound memory: a small
// value in text costs far more as a Json (a 32 MiB reply of 500-deep nested arrays took 4 GB
// through load_home), while a long text costs its length. Counted while the text is read and
// refused past the limit, before the rest is built. A library of 20,000 tracks in 200
// playlists of 100 holds about 1,000,000, and one that fills the 32 MiB reply cap about
// 2,400,000: every library the cap lets through is read, while a reply of the cheapest values
// stays within about 1.2 times what that largest library costs. A reader whose caller adds to
// what it read counts the additions too (JsonReadRules::added_to_object).
inline constexpr std::size_t kMaxJsonValuesAndNames = 2'500'000;

// Why a text was not read as JSON. Never quotes the text: records may hold secrets.
struct JsonReadFailure {
  enum class Kind { malformed, too_deep, too_many_values, repeated_member, number_out_of_range };
  Kind kind = Kind::malformed;
  // Where reading stopped, for a malformed text.
  std::size_t byte = 0;
  // A short English description for logs and store failure texts.
  std::string describe() const;
};

struct JsonReadRules {
  // Refuse any object, at any depth, that names a member twice: the value would otherwise
  // keep the last one silently.
  bool refuse_repeated_members = false;
  // Sees each member name of a top-level object as it is read, repeats included, for records
  // that check their own members.
  std::function<void(const std::string&)> on_top_level_member;
  // How many values and member names the caller will add to an object once it is read, asked
  // as each object ends and counted toward kMaxJsonValuesAndNames with those read: what bounds
  // memory is what the value will hold, not only what the text held.
  std::function<std::size_t(const Json&)> added_to_object;
};

// Reads one JSON value (surrounding JSON white space allowed) no deeper than kMaxJsonDepth and
// of at most kMaxJsonValuesAndNames values and member names. Linear in the length of the text
// (O(n log n) in the members of an object). Never throws but for memory.
std::expected<Json, JsonReadFailure> read_json(std::string_view text, const JsonReadRules& rules = {});

// read_json with no further rules; nullopt for anything it refuses.
std::optional<Json> parse_json(std::string_view text);

// read_json refusing repeated members at any depth.
std::optional<Json> parse_json_strict(std::string_view text);

// Compact JSON text. Invalid UTF-8 inside strings is replaced rather than thrown on.
std::string to_json_text(const Json& value);

}  // namespace tambolin
