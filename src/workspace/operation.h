#pragma once
// One queued local change to the library, as it waits in the outbox.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace tambolin {

namespace operation_kind {
inline constexpr const char* kCreate = "create";
inline constexpr const char* kRename = "rename";
inline constexpr const char* kDelete = "delete";
inline constexpr const char* kAdd = "add";
inline constexpr const char* kAddLocal = "add_local";
inline constexpr const char* kRemove = "remove";
inline constexpr const char* kReorder = "reorder";
inline constexpr const char* kImport = "import";
inline constexpr const char* kDeleteImport = "delete_import";
}  // namespace operation_kind

struct Operation {
  std::string id;           // version-4 UUID; also the outbox row's id
  std::string kind;         // one of operation_kind, compared byte for byte
  std::string playlist_id;  // "" for the import kinds
  Json payload;             // an object whose members depend on the kind
};

// {"id","kind","playlist_id","payload"} in that order.
Json operation_to_json(const Operation& operation);

// Reads the object form (each of the four members exactly once; others ignored) or the array
// form of exactly four elements. Answers nullopt for any other shape; never throws.
std::optional<Operation> operation_from_json(const Json& value);

// Reads an operation from its JSON text. Unlike parsing first, this also refuses an object
// that names one of the four members twice. The failure is the store's text.
Result<Operation> operation_from_record_text(const std::string& text);

}  // namespace tambolin
