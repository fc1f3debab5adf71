#pragma once
// One picked MP3 file turned into an imported track: checked, copied into the account's imports
// folder under the SHA-256 of its content, and described from its ID3v2 tag and playing time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr std::uint64_t kMaxImportBytes = 268435456;  // 256 MiB
inline constexpr std::uint64_t kMaxDurationSeconds = 86400;

// The tag's text trimmed of Unicode white space; the fallback, untrimmed, when the text is
// absent or nothing is left. At most 140 code points of the chosen text are kept.
std::string tag_text_or(const std::optional<std::string>& text, std::string_view fallback);

// The last component of the path as text (U+FFFD for bytes that are not UTF-8); empty when
// the path has none.
std::string file_name_text(const std::filesystem::path& picked);

// Copies the file to `<id>.mp3` in the account's imports folder (an existing copy of the same
// content is kept) and answers its `Track`. The picked file is only read.
Result<Json> import_mp3_file(const AppHandle& app, const SignedInSession& session,
                             const std::filesystem::path& picked);

}  // namespace tambolin
