#include "audio_serving/proxy_upstream.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "audio_serving/proxy_relay_head.h"
#include "audio_serving/proxy_request.h"
#include "audio_serving/proxy_socket.h"
#include "audio_serving/proxy_window.h"
#include "core/curl_handles.h"

namespace tambolin {
namespace {

// The most the relay reads from the service at once and holds for the page. Large pieces
// keep the system calls per megabyte few; one piece is still small beside the audio a player
// buffers.
constexpr long kRelayPiece = 256 * 1024;
// The page connection's send buffer. The system's own sizing starts small on every new
// connection; a large buffer lets the relay hand over what arrived and go back to the service
// while the page catches up, so a relay or page thread that waits for a processor stalls the
// other less (on a busy machine, about 0.66x to 0.73x of a direct fetch in the benchmark). The
// system caps it at its net.core.wmem_max; the memory is only taken while the page is behind.
constexpr int kPageSendBuffer = 4 * 1024 * 1024;
// The longest wait for the service between two looks at the transfer's own time limits.
constexpr int kPollLimitMs = 1000;

// Where one relay stands, filled in by libcurl's callbacks. libcurl hands the body over in
// pieces of at most 16 KiB; they are gathered and written to the page together each time
// libcurl has handed over all that arrived, or once a whole relay piece is held.
struct RelayProgress {
  int page_fd = -1;
  std::optional<WindowReply> window;
  UpstreamHead head;
  bool head_done = false;     // the final (non-1xx) reply head arrived
  bool head_relayed = false;  // the page's head is held or written; body pieces may follow
  bool page_gone = false;     // a write to the page failed: the relay ends
  std::string held;           // bytes for the page not written yet

  // Writes what is held; false once a write to the page has failed.
  bool write_held() {
    if (!held.empty() && !page_gone) page_gone = !send_all_to(page_fd, held);
    held.clear();
    return !page_gone;
  }
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Writes the page's head once the service's head is complete. Returning anything but `length`
// stops the transfer: the service's body is then not read.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& progress = *static_cast<RelayProgress*>(user);
  const std::size_t length = size * count;
  if (progress.head_done) return length;  // trailers after a chunked body

  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    progress.head = UpstreamHead{.status = http_status_of(line), .headers = {}};
    return length;
  }
  if (!line.empty()) {
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      progress.head.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(trim_blanks(line.substr(colon + 1))));
    }
    return length;
  }
  if (progress.head.status < 200) return length;  // an interim head; the real one follows

  progress.head_done = true;
  const auto relay = relay_head_for(progress.head, progress.window);
  if (!relay) {
    write_proxy_error(progress.page_fd, relay.error());
    return 0;
  }
  // The head leaves with the first body bytes that came with it: one write and one wake-up
  // of the page instead of several.
  progress.held = relay->fixed_lines;
  for (const std::string& passed : relay->passed_lines) progress.held += passed;
  progress.held += "\r\n";
  progress.head_relayed = true;
  return length;
}

// A page that went away stops the transfer.
std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& progress = *static_cast<RelayProgress*>(user);
  const std::size_t length = size * count;
  if (!progress.head_relayed || progress.page_gone) return 0;
  progress.held.append(data, length);
  if (progress.held.size() >= static_cast<std::size_t>(kRelayPiece) && !progress.write_held()) return 0;
  return length;
}

// Runs the transfer to its end, calling `after_read` each time libcurl has handed over
// everything it read and would wait for the service; a false answer ends the transfer.
template <class AfterRead>
void run_transfer(const CurlTransferPool::Lease& transfer, const LoopbackConnection& page, AfterRead after_read) {
  CURLM* multi = transfer.multi();
  if (curl_multi_add_handle(multi, transfer.easy()) != CURLM_OK) return;
  // The listener's stop wakes the wait for the service.
  curl_waitfd stop{.fd = page.stop_fd(), .events = CURL_WAIT_POLLIN, .revents = 0};
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    // A page that went away, or a listener that stops, ends the transfer; detaching it (when
    // the lease ends) aborts it and closes its connection.
    if (!after_read() || page.stopping()) break;
    // libcurl shortens the wait to its own time limits (connect, whole request).
    if (running > 0 && curl_multi_poll(multi, &stop, 1, kPollLimitMs, nullptr) != CURLM_OK) break;
  }
}

// Runs the relay to its end. What arrived goes to the page whenever libcurl has handed over
// everything it read, so nothing waits on later data.
void run_relay(const CurlTransferPool::Lease& transfer, RelayProgress& progress, const LoopbackConnection& page) {
  run_transfer(transfer, page, [&progress] { return progress.write_held(); });
  (void)progress.write_held();
}

// A small answer of the service read whole, for finding where a windowed source starts.
struct Probe {
  UpstreamHead head;
  bool head_done = false;
  std::size_t limit = 0;  // the most body bytes taken; more ends the transfer
  std::string body;
};

std::size_t on_probe_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& probe = *static_cast<Probe*>(user);
  const std::size_t length = size * count;
  if (probe.head_done) return length;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    probe.head = UpstreamHead{.status = http_status_of(line), .headers = {}};
  } else if (!line.empty()) {
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      probe.head.headers.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trim_blanks(line.substr(colon + 1))));
    }
  } else if (probe.head.status >= 200) {
    probe.head_done = true;
  }
  return length;
}

std::size_t on_probe_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& probe = *static_cast<Probe*>(user);
  const std::size_t length = size * count;
  if (probe.body.size() + length > probe.limit) return 0;
  probe.body.append(data, length);
  return length;
}

// A value that could end its header line early must never reach the request.
bool fits_header_line(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}

bool configure(CURL* easy, const UpstreamLimits& limits) {
  bool set = true;
  set = set && set_common_transfer_options(easy);
  set = set && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, curl_milliseconds(limits.connect)) == CURLE_OK;
  set = set && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, curl_milliseconds(limits.total)) == CURLE_OK;
  set = set && curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kRelayPiece) == CURLE_OK;
  set = set && curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  return set;
}

bool append(CurlHeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// Sets a lent transfer up for one request of the item, with `range` when given; `headers` and
// `url` are filled here and must outlive the request. The callbacks are the caller's.
bool prepare_request(const CurlTransferPool::Lease& transfer, const UpstreamLimits& limits, const UpstreamFetch& fetch,
                     const std::optional<std::string>& range, CurlHeaderList& headers, std::string& url) {
  if (!transfer || !configure(transfer.easy(), limits)) return false;
  bool built = append(headers, "Authorization: Bearer " + fetch.id_token) &&
               append(headers, "X-Tambolin-Device: " + fetch.device_id) &&
               append(headers, "X-Tambolin-Platform: windows");
  if (built && range) built = append(headers, "Range: " + *range);
  if (!built) return false;
  url = fetch.api_base + "/stream-pro-track.php?item_id=" + fetch.item_id;
  CURL* e = transfer.easy();
  return curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
}

// The service's answer to a small range of the item, read whole; or the page's status: the
// service's failures as a relay maps them, 502 for no answer and for a whole item sent in
// place of the range (a service that ignores ranges has no windows).
std::expected<Probe, std::uint16_t> probe(CurlTransferPool& transfers, const UpstreamLimits& limits,
                                          const UpstreamFetch& fetch, const std::string& range, std::size_t limit,
                                          const LoopbackConnection& page) {
  const CurlTransferPool::Lease transfer = transfers.lend();
  CurlHeaderList headers;
  std::string url;
  if (!prepare_request(transfer, limits, fetch, range, headers, url)) return std::unexpected<std::uint16_t>(502);
  Probe probe;
  probe.limit = limit;
  CURL* e = transfer.easy();
  const bool set = curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_probe_header) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_HEADERDATA, &probe) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_probe_body) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_WRITEDATA, &probe) == CURLE_OK;
  if (!set) return std::unexpected<std::uint16_t>(502);
  run_transfer(transfer, page, [] { return true; });
  if (!probe.head_done) return std::unexpected<std::uint16_t>(502);
  if (const auto checked = relay_head_for(probe.head); !checked) return std::unexpected(checked.error());
  if (probe.head.status != 206) return std::unexpected<std::uint16_t>(502);
  return probe;
}

// Where the windowed source of `fetch` lies: from the first whole frame at or after its share
// of the item's audio bytes to the item's end.
std::expected<ItemWindow, std::uint16_t> find_window(CurlTransferPool& transfers, const UpstreamLimits& limits,
                                                     const UpstreamFetch& fetch, const LoopbackConnection& page) {
  constexpr std::size_t kTagHeader = 10;
  const auto head = probe(transfers, limits, fetch, "bytes=0-9", kTagHeader, page);
  if (!head) return std::unexpected(head.error());
  const auto range = upstream_field(head->head, "content-range");
  const auto size = range ? content_range_total(*range) : std::nullopt;
  if (!size) return std::unexpected<std::uint16_t>(502);

  const std::uint64_t audio_from = id3v2_length(head->body);
  const std::uint64_t rough = rough_window_start(*size, audio_from, *fetch.window_start);
  if (rough >= *size) return std::unexpected<std::uint16_t>(416);
  const std::uint64_t from = frame_search_start(*size, audio_from, rough);
  const std::uint64_t last = std::min<std::uint64_t>(*size, from + kFrameSearchBytes) - 1;
  const auto around = probe(transfers, limits, fetch, "bytes=" + std::to_string(from) + "-" + std::to_string(last),
                            kFrameSearchBytes, page);
  if (!around) return std::unexpected(around.error());
  const std::string_view bytes = around->body;
  const bool ends_item = from + bytes.size() >= *size;
  const std::size_t skipped = static_cast<std::size_t>(rough - from);
  if (skipped <= bytes.size()) {
    if (const auto frame = first_frame_at(bytes.substr(skipped), ends_item)) {
      return ItemWindow{.start = rough + *frame, .size = *size};
    }
  }
  // A share inside the item's last frame: the source is that frame.
  if (!ends_item) return std::unexpected<std::uint16_t>(502);
  const auto frame = last_frame_at_or_before(bytes, skipped, ends_item);
  if (!frame) return std::unexpected<std::uint16_t>(502);
  return ItemWindow{.start = from + *frame, .size = *size};
}

}  // namespace

UpstreamClient::UpstreamClient(UpstreamLimits limits) : limits_(limits), transfers_(kIdleUpstreamTransfers) {}

Result<std::shared_ptr<const UpstreamClient>> UpstreamClient::build(UpstreamLimits limits) {
  if (!curl_ready()) return fail(kAudioClientUnavailable);
  std::shared_ptr<const UpstreamClient> client(new UpstreamClient(limits));
  // Every transfer is set up the same way; one trial set-up shows this libcurl takes it. The
  // transfer stays in the pool for the first request.
  const CurlTransferPool::Lease trial = client->transfers_.lend();
  if (!trial || !configure(trial.easy(), limits)) return fail(kAudioClientUnavailable);
  return client;
}

void UpstreamClient::relay(const UpstreamFetch& fetch, const LoopbackConnection& page) const {
  const int page_fd = page.fd();
  if (!fits_header_line(fetch.id_token) || !fits_header_line(fetch.device_id)) {
    return write_proxy_error(page_fd, 502);
  }
  RelayProgress progress;
  progress.page_fd = page_fd;
  std::optional<std::string> range = fetch.range;
  if (fetch.window_start) {
    const auto window = find_window(transfers_, limits_, fetch, page);
    if (!window) return write_proxy_error(page_fd, window.error());
    range = upstream_range_for(fetch.range ? parse_byte_range(*fetch.range) : std::nullopt, *window);
    if (!range) return write_proxy_error(page_fd, 416);
    progress.window = WindowReply{.window = *window, .page_asked_range = fetch.range.has_value()};
  }

  // A transfer with an open connection to the service when one is idle: the request then
  // skips the connect. The transfer is this thread's alone until the relay ends.
  const CurlTransferPool::Lease transfer = transfers_.lend();
  CurlHeaderList headers;
  std::string url;
  if (!prepare_request(transfer, limits_, fetch, range, headers, url)) return write_proxy_error(page_fd, 502);
  // Best effort: without it the relay is only slower.
  (void)::setsockopt(page_fd, SOL_SOCKET, SO_SNDBUF, &kPageSendBuffer, sizeof kPageSendBuffer);
  CURL* e = transfer.easy();
  bool set = true;
  set = set && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_HEADERDATA, &progress) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_piece) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_WRITEDATA, &progress) == CURLE_OK;
  if (!set) return write_proxy_error(page_fd, 502);

  // The outcome itself tells nothing more: a transfer that ends before the head is complete
  // is a 502, and after the head the page's connection simply ends with the body.
  run_relay(transfer, progress, page);
  if (!progress.head_done) write_proxy_error(page_fd, 502);
}

Result<std::shared_ptr<const UpstreamClient>> proxy_http_client() {
  static const Result<std::shared_ptr<const UpstreamClient>> client = UpstreamClient::build(UpstreamLimits{});
  return client;
}

}  // namespace tambolin
