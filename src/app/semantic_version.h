#pragma once
// "MAJOR.MINOR.PATCH" version texts, as the program's own version is written.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tambolin {

struct SemanticVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

// Exactly three dot-separated decimal numbers without leading zeros, as semantic versioning
// writes a release; nullopt for anything else (the program has no pre-release versions).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace tambolin
