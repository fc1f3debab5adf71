#pragma once
// File work that depends on the operating system: modes that keep account data to this user,
// exclusive creation and durable replacement.
#include <filesystem>
#include <optional>

#include "core/bytes.h"

namespace tambolin {

// Creates the folder with any missing parents; a folder made here gets mode 0700.
// True when the folder exists afterwards.
bool create_private_folders(const std::filesystem::path& folder);

// Writes the whole file (created 0600 or truncated), optionally synced to disk.
bool write_private_file(const std::filesystem::path& file, ByteView content, bool sync);

enum class ExclusiveWrite { created, already_exists, failed };

// Creates `file` with `content` only when no file of that name exists. The content is written
// and synced under a temporary name first and then linked into place, so a reader never sees
// a partial file and two racing writers agree on one winner.
ExclusiveWrite create_file_exclusively(const std::filesystem::path& file, ByteView content);

// Renames `from` over `to`, replacing it.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of a regular file, or nullopt.
std::optional<Bytes> read_whole_file(const std::filesystem::path& file);

// True when the file belongs to this user and no other user may read or write it.
bool is_private_to_user(const std::filesystem::path& file);

}  // namespace tambolin
