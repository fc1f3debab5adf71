/*
 * Turns JSON into encrypted bytes and back. Sealing writes the text and encrypts it; opening
 * checks the length, decrypts, then parses, and stops at the first stage that fails with that
 * stage's own error.
 */
#include "workspace/sealed_record.h"

#include "core/aes_gcm.h"
#include "workspace/store_texts.h"

namespace tambolin {

Result<Bytes> seal_json(const Key& key, const Json& value) { return seal_json_text(key, to_json_text(value)); }

Result<Bytes> seal_json_text(const Key& key, std::string_view json_text) {
  auto sealed = seal(key, as_bytes(json_text));
  if (!sealed) return store_failure("the record could not be encrypted");
  return std::move(*sealed);
}

Result<std::string> open_record_text(const Key& key, ByteView sealed) {
  // Too short to hold even an empty plaintext, so it is reported as damage; a failed decryption
  // below, as under another account's key, gets the foreign text instead.
  if (sealed.size() < kSealedOverhead) return fail(kDamagedRecord);
  auto plain = open_sealed(key, sealed);
  if (!plain) return fail(kForeignRecord);
  return to_string(*plain);
}

Result<Json> parse_record_json(const std::string& text) {
  auto value = read_json(text);
  // The failure names only where the reading stopped: the record's content must not reach
  // an error text.
  if (!value) return store_failure(value.error().describe());
  return std::move(*value);
}

Result<Json> open_record(const Key& key, ByteView sealed) {
  auto text = open_record_text(key, sealed);
  if (!text) return fail(text.error());
  return parse_record_json(*text);
}

}  // namespace tambolin
