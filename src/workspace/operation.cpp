#include "workspace/operation.h"

#include <array>
#include <string_view>

#include "workspace/sealed_record.h"
#include "workspace/store_texts.h"

namespace tambolin {
namespace {

constexpr std::array<std::string_view, 4> kMembers = {"id", "kind", "playlist_id", "payload"};

std::optional<Operation> from_parts(const Json& id, const Json& kind, const Json& playlist_id,
                                    const Json& payload) {
  if (!id.is_string() || !kind.is_string() || !playlist_id.is_string()) return std::nullopt;
  return Operation{id.get<std::string>(), kind.get<std::string>(), playlist_id.get<std::string>(),
                   payload};
}

}  // namespace

Json operation_to_json(const Operation& operation) {
  Json out = Json::object();
  out["id"] = operation.id;
  out["kind"] = operation.kind;
  out["playlist_id"] = operation.playlist_id;
  out["payload"] = operation.payload;
  return out;
}

std::optional<Operation> operation_from_json(const Json& value) {
  if (value.is_array()) {
    if (value.size() != 4) return std::nullopt;
    return from_parts(value[0], value[1], value[2], value[3]);
  }
  if (!value.is_object()) return std::nullopt;
  std::array<const Json*, 4> found{};
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    const auto it = value.find(kMembers[i]);
    if (it == value.end()) return std::nullopt;
    found[i] = &*it;
  }
  return from_parts(*found[0], *found[1], *found[2], *found[3]);
}

Result<Operation> operation_from_record_text(const std::string& text) {
  // The parser keeps the last of two equal member names; a repeated operation member must
  // make the record unreadable instead, so the top-level names are watched while parsing.
  bool repeated = false;
  std::array<bool, 4> seen{};
  auto watch = [&](const std::string& name) {
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (kMembers[i] == name) {
        if (seen[i]) repeated = true;
        seen[i] = true;
      }
    }
  };
  auto read = read_json(text, {.refuse_repeated_members = false,
                               .on_top_level_member = watch,
                               .added_to_object = {},
                               .bound_memory_by_size = false});
  // The failure names only where the reading stopped: the record's content must not reach
  // an error text.
  if (!read) return store_failure(read.error().describe());
  const Json& value = *read;
  if (repeated && value.is_object()) return store_failure("duplicate member in an operation");
  auto operation = operation_from_json(value);
  if (!operation) return store_failure("the record is not an operation");
  return std::move(*operation);
}

}  // namespace tambolin
