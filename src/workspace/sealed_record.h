#pragma once
// Sealed records: the JSON values kept in every `data` column, encrypted with the account's
// library key (nonce | ciphertext | tag, no associated data).
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/json.h"
#include "core/result.h"

namespace tambolin {

// Compact JSON text of the value, sealed under a fresh nonce.
Result<Bytes> seal_json(const Key& key, const Json& value);

// JSON text already written (a reply as the service sent it, which read_json accepted), sealed
// as it is: opening it reads the same value back.
Result<Bytes> seal_json_text(const Key& key, std::string_view json_text);

// The opened plaintext, checked for length and authenticity but not yet parsed.
Result<std::string> open_record_text(const Key& key, ByteView sealed);

// The opened plaintext read as exactly one JSON value (white space after it allowed).
Result<Json> open_record(const Key& key, ByteView sealed);

// Reads one JSON value; the failure is the store's text with a description of the fault
// that names where it is but never echoes the record's content.
Result<Json> parse_record_json(const std::string& text);

}  // namespace tambolin
