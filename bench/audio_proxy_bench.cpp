// The loopback audio proxy against fetching the same audio directly with libcurl, from a local
// stand-in for the service, interleaved in one run so that both see the same machine load:
//   whole_file: throughput of a 50 MB item, whole;
//   range_first_byte/0: time to the first body byte of a 1 MiB range in the middle of it,
//     read to its end;
//   range_first_byte/1: the same for an open range that the client leaves after the first
//     byte, as a player does when it seeks.
// Each request opens a new client connection on both sides, as the proxy closes every
// connection after its answer.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/session.h"
#include "audio_serving/audio_proxy.h"
#include "bench_smoke.h"
#include "core/curl_handles.h"
#include "local_media_server.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"

namespace tambolin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kItemSize = 50 * 1000 * 1000;
constexpr std::size_t kRangeStart = kItemSize / 2;
constexpr std::size_t kRangeLength = 1024 * 1024;
constexpr const char* kItemId = "TB-BENCH-50MB";

std::string item_content() {
  std::string content(kItemSize, '\0');
  std::uint32_t state = 2463534242u;  // xorshift: bytes that no layer can compress or guess
  for (char& byte : content) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xFF);
  }
  return content;
}

// The stand-in service, a data folder for the device id, a signed-in session and the proxy's
// URL for the item: made once for the whole run.
struct Setting {
  Setting() : server(item_content()), folder(std::filesystem::temp_directory_path() /
                                             ("tambolin-proxy-bench-" + std::to_string(::getpid()))) {
    app.settings.api_base = server.api_base();
    app.folders = std::make_shared<FixedAppFolders>(folder);
    if (auto held = lock_session(session)) {
      held->signed_in() = SignedInSession{.email = "bench@example.com", .id_token = "bench-token", .home = {}, .key = {}};
    }
    proxy_url = audio_proxy_url(app, session, kItemId).value_or("");
  }
  ~Setting() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  bench::LocalMediaServer server;
  std::filesystem::path folder;
  AppHandle app;
  Session session;
  std::string proxy_url;
};

Setting& setting() {
  static Setting made;
  return made;
}

struct Fetch {
  std::size_t body_bytes = 0;
  std::optional<Clock::time_point> first_byte;
  bool leave_after_first_byte = false;
};

std::size_t take_body(char*, std::size_t size, std::size_t count, void* user) {
  auto& fetch = *static_cast<Fetch*>(user);
  if (!fetch.first_byte) fetch.first_byte = Clock::now();
  fetch.body_bytes += size * count;
  return fetch.leave_after_first_byte ? 0 : size * count;
}

struct Timed {
  double seconds = 0;             // the whole request
  double first_byte_seconds = 0;  // to the first body byte
  std::size_t body_bytes = 0;
};

// One request on a new libcurl handle (so a new connection), as a media element makes it.
std::optional<Timed> timed_get(const std::string& url, const std::optional<std::string>& range,
                               bool leave_after_first_byte) {
  CurlEasy easy(curl_easy_init());
  if (!easy) return std::nullopt;
  Fetch fetch;
  fetch.leave_after_first_byte = leave_after_first_byte;
  CurlHeaderList headers;
  // The direct request carries what the proxy's does; the proxy ignores these.
  if (!append_curl_header(headers, "Authorization", "Bearer bench-token")) return std::nullopt;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &take_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &fetch);
  if (range) curl_easy_setopt(easy.get(), CURLOPT_RANGE, range->c_str());
  const auto start = Clock::now();
  const CURLcode outcome = curl_easy_perform(easy.get());
  const auto end = Clock::now();
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  const bool left_on_purpose = leave_after_first_byte && outcome == CURLE_WRITE_ERROR;
  if ((outcome != CURLE_OK && !left_on_purpose) || (status != 200 && status != 206) || !fetch.first_byte) {
    return std::nullopt;
  }
  return Timed{std::chrono::duration<double>(end - start).count(),
               std::chrono::duration<double>(*fetch.first_byte - start).count(), fetch.body_bytes};
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// The ratio of each interleaved pair: a change of machine load between pairs cancels out.
std::vector<double> paired(const std::vector<double>& over, const std::vector<double>& under) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < over.size() && i < under.size(); ++i) ratios.push_back(over[i] / under[i]);
  return ratios;
}

// Times through the proxy and direct, one of each per iteration, the order alternating so that
// neither side always runs on a cache the other warmed. `timed` answers a figure, or nothing
// when the request failed (the benchmark then stops with `failure`).
template <typename Timed>
bool interleaved(benchmark::State& state, const Timed& timed, std::vector<double>& direct,
                 std::vector<double>& proxied, const char* failure) {
  bool proxy_first = false;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool through_proxy = (side == 0) == proxy_first;
      const std::optional<double> figure = timed(through_proxy);
      if (!figure) {
        state.SkipWithError(failure);
        return false;
      }
      (through_proxy ? proxied : direct).push_back(*figure);
    }
    proxy_first = !proxy_first;
  }
  return true;
}

void whole_file(benchmark::State& state) {
  Setting& on = setting();
  if (on.proxy_url.empty()) return state.SkipWithError("the proxy did not start");
  std::vector<double> direct;
  std::vector<double> proxied;
  const std::size_t connections_before = on.server.connections_accepted();
  const auto whole = [&on](bool through_proxy) -> std::optional<double> {
    const auto got = timed_get(through_proxy ? on.proxy_url : on.server.direct_url(kItemId), std::nullopt, false);
    if (!got || got->body_bytes != kItemSize) return std::nullopt;
    return got->seconds;
  };
  if (!interleaved(state, whole, direct, proxied, "a whole-file request failed")) return;
  const double megabytes = static_cast<double>(kItemSize) / 1e6;
  state.counters["direct_MBps"] = megabytes / median(direct);
  state.counters["proxy_MBps"] = megabytes / median(proxied);
  state.counters["ratio"] = median(direct) / median(proxied);
  state.counters["paired_ratio"] = median(paired(direct, proxied));
  // Every direct request opens its own connection; the rest are the proxy's.
  state.counters["proxy_upstream_conns"] =
      static_cast<double>(on.server.connections_accepted() - connections_before - direct.size());
}

void range_first_byte(benchmark::State& state) {
  Setting& on = setting();
  if (on.proxy_url.empty()) return state.SkipWithError("the proxy did not start");
  const bool leave_early = state.range(0) == 1;
  const std::string range = leave_early ? std::to_string(kRangeStart) + "-"
                                        : std::to_string(kRangeStart) + "-" + std::to_string(kRangeStart + kRangeLength - 1);
  std::vector<double> direct;
  std::vector<double> proxied;
  const std::size_t connections_before = on.server.connections_accepted();
  const auto first_byte = [&](bool through_proxy) -> std::optional<double> {
    const auto got = timed_get(through_proxy ? on.proxy_url : on.server.direct_url(kItemId), range, leave_early);
    if (!got || (!leave_early && got->body_bytes != kRangeLength)) return std::nullopt;
    return got->first_byte_seconds;
  };
  if (!interleaved(state, first_byte, direct, proxied, "a range request failed")) return;
  state.counters["direct_us"] = median(direct) * 1e6;
  state.counters["proxy_us"] = median(proxied) * 1e6;
  state.counters["ratio"] = median(proxied) / median(direct);
  state.counters["paired_ratio"] = median(paired(proxied, direct));
  state.counters["proxy_upstream_conns"] =
      static_cast<double>(on.server.connections_accepted() - connections_before - direct.size());
}

BENCHMARK(whole_file)->Iterations(bench::iterations(20))->Unit(benchmark::kMillisecond);
BENCHMARK(range_first_byte)->Arg(0)->Arg(1)->Iterations(bench::iterations(300))->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambolin
