#include "workspace/sealed_record.h"

#include "core/aes_gcm.h"
#include "workspace/store_texts.h"

namespace tambolin {

Result<Bytes> seal_json(const Key& key, const Json& value) {
  const std::string text = to_json_text(value);
  auto sealed = seal(key, as_bytes(text));
  if (!sealed) return store_failure("the record could not be encrypted");
  return std::move(*sealed);
}

Result<std::string> open_record_text(const Key& key, ByteView sealed) {
  if (sealed.size() < kSealedOverhead) return fail(kDamagedRecord);
  auto plain = open_sealed(key, sealed);
  if (!plain) return fail(kForeignRecord);
  return to_string(*plain);
}

Result<Json> parse_record_json(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& error) {
    // nlohmann's own message quotes the text it read last; the record's content must not
    // reach an error text, so only the position is told.
    return store_failure("JSON parse error at byte " + std::to_string(error.byte));
  } catch (const Json::exception& error) {
    return store_failure("JSON value out of range (error " + std::to_string(error.id) + ")");
  }
}

Result<Json> open_record(const Key& key, ByteView sealed) {
  auto text = open_record_text(key, sealed);
  if (!text) return fail(text.error());
  return parse_record_json(*text);
}

}  // namespace tambolin
