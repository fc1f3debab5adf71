#pragma once
#include <string>

namespace tambolin {

// Opens an address in the user's browser. Must not block.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool open(const std::string& url) = 0;
};

}  // namespace tambolin
