#pragma once
// File work that depends on the operating system: modes that keep account data to this user,
// exclusive creation and durable replacement.
#include <filesystem>
#include <optional>

#include "core/bytes.h"

namespace tambolin {

// Folders: see private_folders.h. Files here are opened without following a link at their
// own name, and a file is always written as a new one, so a link or a file that someone else
// left under the name is never written through.

// Writes the whole file, optionally synced to disk. Whatever had the name (an earlier file,
// a leftover temporary file, a link) is removed first and the file is then created anew,
// exclusively and with mode 0600; when someone recreates the name in between, this fails.
bool write_private_file(const std::filesystem::path& file, ByteView content, bool sync);

enum class ExclusiveWrite { created, already_exists, failed };

// Creates `file` with `content` only when no file of that name exists. The content is written
// and synced under a temporary name first and then linked into place, so a reader never sees
// a partial file and two racing writers agree on one winner.
ExclusiveWrite create_file_exclusively(const std::filesystem::path& file, ByteView content);

// Renames `from` over `to`, replacing it.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of a regular file, or nullopt (also when the name is a link).
std::optional<Bytes> read_whole_file(const std::filesystem::path& file);

// True when the file, not a link, belongs to this user and no other user may read or write it.
bool is_private_to_user(const std::filesystem::path& file);

}  // namespace tambolin
