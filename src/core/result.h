#pragma once
// Errors travel as values: a failure carries the one Spanish sentence the user will read.
#include <expected>
#include <string>
#include <utility>

namespace tambolin {

template <class T>
using Result = std::expected<T, std::string>;

// A step that yields nothing but may fail with the user's text.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

inline Status ok() { return {}; }

}  // namespace tambolin
