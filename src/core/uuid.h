#pragma once
#include <string>

namespace tambolin {

// A random version-4 UUID in the 36-character lower-case hyphenated form.
// Random bytes are essential here; their absence ends the process (std::terminate).
std::string new_uuid_v4();

}  // namespace tambolin
