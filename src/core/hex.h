#pragma once
#include <string>

#include "core/bytes.h"

namespace tambolin {

// Lower-case hexadecimal digits of the bytes.
std::string to_hex(ByteView bytes);

}  // namespace tambolin
