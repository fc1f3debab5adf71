/*
 * Exercises check_proxy_request and parse_byte_range with hand-built HTTP request heads. The
 * helpers assemble a head around one token and port, and refusal_of reduces a check to one number
 * so that a table of requests can be compared with statuses. The first test pins which refusal
 * wins when several apply, the next two pin the values handed on by accepted requests, and the
 * last covers bytes held past the blank line. No state passes between the tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "audio_serving/proxy_request.h"

namespace tambolin {
namespace {

// Lower case matters: the same token in capitals is among the requests refused with 403.
constexpr const char* kToken = "3f2b8c1e-9a4d-4e6f-8b7a-0c1d2e3f4a5b";
// The default Host header in head() and the Host lines in the tables spell this number out, so
// changing it means changing them too.
constexpr std::uint16_t kPort = 40123;

// `headers` must bring its own line ends, because the final "\r\n" is the blank line that closes
// the head. Passing "" gives a request line followed directly by that blank line, which is how the
// case without a Host is built.
std::string head(const std::string& request_line, const std::string& headers = "Host: 127.0.0.1:40123\r\n") {
  return request_line + "\r\n" + headers + "\r\n";
}

// The id goes in unescaped, so a table entry can also carry a query, a slash or nothing after the
// token's slash.
std::string target(const std::string& id) { return std::string("/") + kToken + "/" + id; }

// 0 stands for an accepted request, which no refusal uses; otherwise the result is the HTTP status
// the check gave.
int refusal_of(const std::string& held) {
  const auto checked = check_proxy_request(held, kToken, kPort);
  return checked ? 0 : checked.error();
}

// The order seen from outside is encoding (400), method (405), token and Host (403), item id
// (400), then range (416). Moving a check changes the status of requests that fail two of them.
TEST(ProxyRequestCheck, RefusesInTheOrderOfItsChecks) {
  const std::string good = target("TB-1001");
  struct Case {
    std::string held;
    int status;
  };
  // Several entries break two rules on purpose. "POST /wrong/TB-1" has a bad method and a bad
  // token and must give 405; the zero token with the id "x" must give 403, not the 400 its
  // one-character id would earn. Lengths sit on both sides of the limits: ids of 2 and 160
  // characters pass, 1 and 161 do not.
  const Case cases[] = {
      {head("GET " + good + " HTTP/1.1"), 0},
      {head("GET\t" + good + "\u3000HTTP/1.1"), 0},  // any Unicode white space splits words
      // Not valid UTF-8 anywhere, even after the head.
      {head("GET " + good + " HTTP/1.1") + "\xff", 400},
      {head("GET " + good + " HTTP/1.1", "Host: 127.0.0.1:40123\r\nX-A: \xc0\xaf\r\n"), 400},
      // Methods: only "GET" exactly; checked before the token.
      {head("HEAD " + good + " HTTP/1.1"), 405},
      {head("POST " + good + " HTTP/1.1"), 405},
      {head("OPTIONS " + good + " HTTP/1.1"), 405},
      {head("get " + good + " HTTP/1.1"), 405},
      {head("POST /wrong/TB-1 HTTP/1.1"), 405},
      {head(""), 405},
      // Token and Host: checked before the id.
      {head("GET"), 403},
      {head("GET /TB-1001 HTTP/1.1"), 403},
      {head("GET /" + std::string(kToken) + " HTTP/1.1"), 403},
      {head("GET /" + std::string(kToken) + "TB-1001 HTTP/1.1"), 403},
      {head("GET /3F2B8C1E-9A4D-4E6F-8B7A-0C1D2E3F4A5B/TB-1001 HTTP/1.1"), 403},
      {head("GET /00000000-0000-4000-8000-000000000000/TB-1001 HTTP/1.1"), 403},
      {head("GET /00000000-0000-4000-8000-000000000000/x HTTP/1.1"), 403},
      {head("GET " + good + " HTTP/1.1", ""), 403},
      {head("GET " + good + " HTTP/1.1", "Host: localhost:40123\r\n"), 403},
      {head("GET " + good + " HTTP/1.1", "Host: 127.0.0.1:40124\r\n"), 403},
      {head("GET " + good + " HTTP/1.1", "Host: 127.0.0.1:40123\r\nHost: 127.0.0.1:40123\r\n"), 403},
      {head("GET " + good + " HTTP/1.1", "host:   127.0.0.1:40123  \r\n"), 0},
      // The item id.
      {head("GET " + target("A") + " HTTP/1.1"), 400},
      {head("GET " + target("AB") + " HTTP/1.1"), 0},
      {head("GET " + target(std::string(160, 'a')) + " HTTP/1.1"), 0},
      {head("GET " + target(std::string(161, 'a')) + " HTTP/1.1"), 400},
      {head("GET " + target("TB-1001?x=1") + " HTTP/1.1"), 400},
      // A windowed source: "?start=" and 1 to 6 digits, nothing else.
      {head("GET " + target("TB-1001?start=0") + " HTTP/1.1"), 0},
      {head("GET " + target("TB-1001?start=999999") + " HTTP/1.1"), 0},
      {head("GET " + target("TB-1001?start=1000000") + " HTTP/1.1"), 400},
      {head("GET " + target("TB-1001?start=") + " HTTP/1.1"), 400},
      {head("GET " + target("TB-1001?start=-1") + " HTTP/1.1"), 400},
      {head("GET " + target("TB-1001?start=5&x=1") + " HTTP/1.1"), 400},
      {head("GET " + target("TB-1001?start=5?start=5") + " HTTP/1.1"), 400},
      {head("GET " + target("TB-1001?Start=5") + " HTTP/1.1"), 400},
      {head("GET " + target("A?start=5") + " HTTP/1.1"), 400},
      {head("GET " + target("?start=5") + " HTTP/1.1"), 400},
      {head("GET " + target("TB.1001") + " HTTP/1.1"), 400},
      {head("GET " + target("TB/1001") + " HTTP/1.1"), 400},
      {head("GET " + target("canci\u00f3n") + " HTTP/1.1"), 400},
      {head("GET " + target("") + " HTTP/1.1"), 400},
      // A bad id comes before a bad range.
      {head("GET " + target("A") + " HTTP/1.1", "Host: 127.0.0.1:40123\r\nRange: bytes=9-1\r\n"), 400},
  };
  // The request is printed on a mismatch, since the loop gives no other clue to the failing entry.
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.held), c.status) << c.held;
}

TEST(ProxyRequestCheck, PassesTheIdAndTheTrimmedRangeOn) {
  // Token, Host and id are valid here, so the outcome depends on `lines` alone. They must end in
  // "\r\n" like other headers.
  const auto with_range = [](const std::string& lines) {
    return check_proxy_request(head("GET " + target("PAD_7-x") + " HTTP/1.1", "Host: 127.0.0.1:40123\r\n" + lines),
                               kToken, kPort);
  };
  const auto plain = with_range("");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->item_id, "PAD_7-x");
  EXPECT_FALSE(plain->range);
  // This asks whether a value is present, not whether it is zero: "?start=0" is a valid query and
  // differs from no query.
  EXPECT_FALSE(plain->window_start);
  const auto windowed = check_proxy_request(
      head("GET " + target("PAD_7-x?start=012345") + " HTTP/1.1", "Host: 127.0.0.1:40123\r\nRange: bytes=5-\r\n"),
      kToken, kPort);
  ASSERT_TRUE(windowed);
  EXPECT_EQ(windowed->item_id, "PAD_7-x");
  // Six digits with a leading zero are read as decimal: "012345" gives 12345, and the query is cut
  // from the id.
  EXPECT_EQ(windowed->window_start, 12345u);
  EXPECT_EQ(windowed->range, "bytes=5-");

  struct Case {
    std::string lines;
    std::optional<std::string> range;
  };
  // The range is passed on as text, with outer blanks trimmed but its inside untouched, so
  // "bytes=+5-" keeps its plus sign. In the last two entries the value "bytes=9-1" would give 416
  // if its line were taken for a Range header.
  const Case accepted[] = {
      {"Range: bytes=0-\r\n", "bytes=0-"},
      {"range: bytes=500-999\r\n", "bytes=500-999"},
      {"RANGE: bytes=-4096\r\n", "bytes=-4096"},
      {"Range:   bytes=0- \t\r\n", "bytes=0-"},
      {"Range: bytes=+5-\r\n", "bytes=+5-"},
      {"Range: bytes=7-7\r\n", "bytes=7-7"},
      {"Range: bytes=0-18446744073709551615\r\n", "bytes=0-18446744073709551615"},
      // A name with a space before the colon is another header.
      {"Range : bytes=9-1\r\n", std::nullopt},
      {"Ranges: bytes=9-1\r\nX-Range: nope\r\nno colon here\r\n", std::nullopt},
  };
  for (const Case& c : accepted) {
    const auto checked = with_range(c.lines);
    ASSERT_TRUE(checked) << c.lines;
    EXPECT_EQ(checked->range, c.range) << c.lines;
  }

  // The header name ignores case but the unit does not, hence "Bytes=0-" here.
  // 18446744073709551616 is 2^64, one more than 64 bits can hold.
  const std::string refused[] = {
      "Range: bytes=100-50\r\n", "Range: bytes=-0\r\n",     "Range: bytes=0-1,5-9\r\n", "Range: Bytes=0-\r\n",
      "Range: bytes=\r\n",       "Range: bytes=5\r\n",      "Range: bytes=-\r\n",       "Range: bytes=+-5\r\n",
      "Range: bytes=1--2\r\n",   "Range: bytes=++1-\r\n",   "Range: items=0-\r\n",      "Range: bytes=0x1-\r\n",
      "Range: bytes=18446744073709551616-\r\n",
      // Two Range headers, even equal ones.
      "Range: bytes=0-\r\nrange: bytes=0-\r\n",
  };
  for (const std::string& lines : refused) {
    const auto checked = with_range(lines);
    ASSERT_FALSE(checked) << lines;
    EXPECT_EQ(checked.error(), 416) << lines;
  }
}

// An accepted range fills either `first`, with `last` if given, or `suffix`. "bytes=500-999"
// leaves `suffix` empty, and "bytes=-4096" leaves `first` empty.
TEST(ProxyRequestCheck, ReadsTheNumbersOfTheRangesItAccepts) {
  const auto read = [](const char* value) { return parse_byte_range(value); };
  ASSERT_TRUE(read("bytes=500-999"));
  EXPECT_EQ(read("bytes=500-999")->first, 500u);
  EXPECT_EQ(read("bytes=500-999")->last, 999u);
  EXPECT_FALSE(read("bytes=500-999")->suffix);
  EXPECT_EQ(read("bytes=+5-")->first, 5u);
  EXPECT_FALSE(read("bytes=+5-")->last);
  EXPECT_EQ(read("bytes=-4096")->suffix, 4096u);
  EXPECT_FALSE(read("bytes=-4096")->first);
  EXPECT_EQ(read("bytes=0-18446744073709551615")->last, UINT64_MAX);
  // Both functions get the same strings, so they cannot drift apart on these without a failure.
  for (const char* refused : {"bytes=100-50", "bytes=-0", "bytes=0-1,5-9", "bytes=", "bytes=-", "items=0-"}) {
    EXPECT_FALSE(read(refused)) << refused;
    EXPECT_FALSE(is_acceptable_range(refused)) << refused;
  }
}

TEST(ProxyRequestCheck, ReadsRangeLinesEvenAfterTheEndOfTheHead) {
  // Bytes that came in the same reads as the head count too.
  const std::string held = head("GET " + target("TB-1") + " HTTP/1.1") + "Range: bytes=5\r\n";
  EXPECT_EQ(refusal_of(held), 416);
}

}  // namespace
}  // namespace tambolin
