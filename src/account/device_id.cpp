#include "account/device_id.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/unicode_trim.h"
#include "core/uuid.h"
#include "platform/private_files.h"

namespace tambolin {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). Needed before the
// trim: it would take an overlong encoding of a space for white space.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// The stored identifier, when the file holds one.
std::optional<std::string> read_stored_id(const std::filesystem::path& file) {
  const auto content = read_whole_file(file);
  if (!content) return std::nullopt;
  const std::string text = to_string(*content);
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(text);
  if (!is_uuid_text(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

// Creation is serialised so that callers racing on a PC without the file agree on one
// identifier.
std::mutex& creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) {
    for (const char c : text) {
      if (!is_hex_digit(c)) return false;
    }
    return true;
  }
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return is_hyphenated_uuid(text.substr(1, 36));
  }
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  if (starts_with_ignoring_ascii_case(text, kUrnPrefix)) {
    return is_hyphenated_uuid(text.substr(kUrnPrefix.size()));
  }
  return is_hyphenated_uuid(text);
}

Result<std::string> load_device_id(const AppHandle& app) {
  const auto folder = prepare_app_data_folder(app, kAppFolderNotCreated);
  if (!folder) return fail(folder.error());

  const std::filesystem::path file = *folder / kDeviceIdFileName;
  if (auto stored = read_stored_id(file)) return *stored;

  const std::lock_guard<std::mutex> creating(creation_mutex());
  // Another caller may have written one while this one waited.
  if (auto stored = read_stored_id(file)) return *stored;

  // Written in full and synced under a temporary name, then renamed into place: a crash
  // halfway leaves either the old content or the whole new identifier, never a torn one.
  const std::string id = new_uuid_v4();
  const std::filesystem::path part = *folder / kDeviceIdPartFileName;
  if (write_private_file(part, as_bytes(id), /*sync=*/true) && replace_file(part, file)) {
    return id;
  }
  std::error_code ignored;
  std::filesystem::remove(part, ignored);
  return fail(kDeviceIdNotSaved);
}

}  // namespace tambolin
