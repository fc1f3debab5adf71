/*
 * Works out the reader's path from the program's own, asking the disk only about the build's
 * place.
 */
#include "platform/alsa_reader_path.h"

#include <system_error>

namespace tambolin {

std::optional<std::filesystem::path> alsa_reader_path(const std::filesystem::path& program,
                                                      const std::filesystem::path& helpers_from_program) {
  if (!program.is_absolute()) return std::nullopt;
  const auto folder = program.parent_path();
  const auto beside = folder / kAlsaReaderName;
  // With `ec`, exists() reports errors instead of throwing; a failed check counts as absent.
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside;
  // Returned unchecked, so nothing may lie there.
  return folder / helpers_from_program / kAlsaReaderName;
}

}  // namespace tambolin
