/*
 * Checks that http_status_of reads the number after a status line's first space, and gives 0 when
 * there is none or it is malformed.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "core/curl_handles.h"

namespace tambolin {
namespace {

struct StatusLineCase {
  std::string_view line;
  long status;
};

TEST(HttpStatusOf, ReadsTheCodeAfterTheFirstSpaceAndRefusesAMangledOne) {
  // The digit count is not checked: 20 stays 20, while 2x0 gives 0, not 2.
  const StatusLineCase cases[] = {
      {"HTTP/1.1 206 Partial Content\r\n", 206},
      {"HTTP/2 200\r\n", 200},
      {"HTTP/1.1 404", 404},
      {"HTTP/1.1 20\r\n", 20},
      {"HTTP/1.1 2x0 Odd\r\n", 0},
      {"HTTP/1.1 -200\r\n", 0},
      {"HTTP/1.1\r\n", 0},
      {"", 0},
  };
  for (const auto& [line, status] : cases) EXPECT_EQ(http_status_of(line), status) << line;
}

}  // namespace
}  // namespace tambolin
