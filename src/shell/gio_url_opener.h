#pragma once
#include "platform/url_opener.h"

namespace tambolin::gtk {

// Hands the address to the user's default handler for its scheme, without a shell in between.
class GioUrlOpener final : public UrlOpener {
 public:
  bool open(const std::string& url) override;
};

}  // namespace tambolin::gtk
