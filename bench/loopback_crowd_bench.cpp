// How long the page waits for its answer from the loopback audio bridge while other local
// programs hold connections open without sending, and what that crowd costs in threads.
// Run: build/bench/loopback_crowd_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/loopback_audio_bridge.h"

namespace {

// Returns a connected loopback socket that the caller must close, or -1 on failure.
int connect_to(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Counts by walking the folder, so for /proc/self/fd the descriptor opened for the walk is
// included.
double count_entries(const char* folder) {
  const std::filesystem::directory_iterator entries(folder);
  return static_cast<double>(std::distance(begin(entries), end(entries)));
}

void BM_PageRequestBesideSilentPeers(benchmark::State& state) {
  tambolin::LoopbackAudioBridge bridge([](tambolin::AudioRequest, std::shared_ptr<tambolin::AudioResponder> responder) {
    responder->respond(tambolin::AudioResponse{.status = 200, .headers = {}, .body = "ok"});
  });
  // An empty result ends the benchmark before any peer connects.
  const auto url = bridge.url_for("TRK-1");
  if (!url) {
    state.SkipWithError("the bridge did not start");
    return;
  }
  const unsigned short port = bridge.port();
  std::vector<int> silent;
  // These sockets stay open and send nothing during the timed loop. A failed connect is stored as
  // -1 and skipped at cleanup.
  for (std::int64_t i = 0; i < state.range(0); ++i) silent.push_back(connect_to(port));
  const std::string request = "GET /" + bridge.token() + "/TRK-1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\n\r\n";

  for (auto _ : state) {
    const int page = connect_to(port);
    (void)::send(page, request.data(), request.size(), MSG_NOSIGNAL);
    char answer[512];
    // Reads until the connection ends, so the measured time runs from connecting to the bridge's
    // close, not just to the first byte.
    while (::recv(page, answer, sizeof answer, 0) > 0) {
    }
    ::close(page);
  }
  // Read while the silent peers are still connected. Their client ends belong to this process too,
  // so they add to the descriptor count.
  state.counters["threads"] = count_entries("/proc/self/task");
  state.counters["descriptors"] = count_entries("/proc/self/fd");
  for (const int fd : silent) {
    if (fd >= 0) ::close(fd);
  }
}
// Zero peers is the baseline for 2000. Real time is used because the wait happens in recv, which
// costs this thread almost no CPU time.
BENCHMARK(BM_PageRequestBesideSilentPeers)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
