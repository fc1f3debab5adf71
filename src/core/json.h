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
// 2,400,000: every library the cap lets through is read. A reader whose caller adds to what it
// read counts the additions too (JsonReadRules::added_to_object).
inline constexpr std::size_t kMaxJsonValuesAndNames = 2'500'000;

// What a text from the network may build, in memory per byte of its text, and beyond that for
// any text (JsonReadRules::bound_memory_by_size): the value as read and one copy of it, which the
// program keeps of a home record (the published view and the view cache's spare). A count of
// values does not bound memory: a value or name costs from 16 bytes (a number) to over 200 (a
// long name in an object of 16 members, kept twice with its index), so 24 MiB of such objects
// under the count took twice what a library of that size takes. A library costs about 8.5 bytes
// per byte of its text read and copied (11 for tracks without addresses, 12 with titles of a few
// letters as well), and reading a reply holds its text a few times over beside: a reply that
// builds at most 12.5 bytes per byte costs at most about 1.5 times a library of its size, while
// every library of that kind is read. The allowance lets a small reply of dense parts (a new
// account's record, a few hundred empty playlists) through whatever its shape.
inline constexpr double kJsonMemoryPerTextByte = 12.5;
inline constexpr std::size_t kJsonMemoryAllowance = std::size_t{8} << 20;

// Why a text was not read as JSON. Never quotes the text: records may hold secrets.
struct JsonReadFailure {
  enum class Kind { malformed, too_deep, too_many_values, too_costly, repeated_member, number_out_of_range };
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
  // Refuse a text, before the rest is built, once the memory of what it built (estimated as it
  // is read, json_memory_estimate.h; with what added_to_object adds) passes
  // json_memory_budget of its size. For texts from the network; the program's own records
  // were read under it once already, and are not refused later for being written compactly.
  bool bound_memory_by_size = false;
};

// The memory a text of `text_bytes` may build under JsonReadRules::bound_memory_by_size:
// kJsonMemoryAllowance and kJsonMemoryPerTextByte for each byte.
std::size_t json_memory_budget(std::size_t text_bytes);

// Reads one JSON value (surrounding JSON white space allowed) no deeper than kMaxJsonDepth,
// of at most kMaxJsonValuesAndNames values and member names, and within its memory budget when
// the rules ask for one. Linear in the length of the text
// (O(n log n) in the members of an object). Never throws but for memory.
std::expected<Json, JsonReadFailure> read_json(std::string_view text, const JsonReadRules& rules = {});

// read_json with no further rules; nullopt for anything it refuses.
std::optional<Json> parse_json(std::string_view text);

// read_json refusing repeated members at any depth.
std::optional<Json> parse_json_strict(std::string_view text);

// read_json within the memory the text's size allows (JsonReadRules::bound_memory_by_size), for
// a reply from the network; nullopt for anything it refuses.
std::optional<Json> parse_json_reply(std::string_view text);

// Compact JSON text. Invalid UTF-8 inside strings is replaced rather than thrown on.
std::string to_json_text(const Json& value);

}  // namespace tambolin
