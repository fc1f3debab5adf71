#include "core/curl_handles.h"

#include <algorithm>
#include <mutex>

namespace tambolin {

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

bool append_curl_header(CurlHeaderList& list, const std::string& name, const std::string& value) {
  // libcurl drops "Name:" with nothing after it; "Name;" sends the header with an empty value.
  const std::string line = value.empty() ? name + ";" : name + ": " + value;
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();  // the grown list still starts with the old first node
  list.reset(grown);
  return true;
}

long curl_milliseconds(std::chrono::milliseconds limit) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(limit.count(), 1));
}

}  // namespace tambolin
