#pragma once
// HTTP header fields in the order they were sent or are to be sent: (name, value).
#include <string>
#include <utility>
#include <vector>

namespace tambolin {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

}  // namespace tambolin
