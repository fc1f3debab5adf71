#pragma once
// Data protected for the current user: the stand-in for the Windows Data Protection API.
#include <optional>

#include "core/bytes.h"

namespace tambolin {

class Protector {
 public:
  virtual ~Protector() = default;
  // A blob only this user can open again; nullopt when protection is not possible.
  virtual std::optional<Bytes> protect(ByteView plain) = 0;
  // The bytes inside a blob made by protect; nullopt when it cannot be opened.
  virtual std::optional<Bytes> unprotect(ByteView blob) = 0;
};

}  // namespace tambolin
