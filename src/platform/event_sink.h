#pragma once
#include <string>

#include "core/json.h"

namespace tambolin {

// Events pushed to the page. May be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace tambolin
