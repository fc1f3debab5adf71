// The fake service as its own process, for end-to-end tests and benchmarks of the real program:
//   fake_service <port> [--library-tracks <count>]
// <port> 0 lets the system choose; with --library-tracks every account starts from a generated
// library of <count> tracks and 200 playlists of 100 (generated_library.h) instead of the sample.
// GET /__fake/requests answers what it received so far (request_log_route.h).
// Prints "listening on 127.0.0.1:<port>" once it accepts connections and runs until SIGINT or
// SIGTERM.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

#include "support/fake_service.h"
#include "support/standalone/request_log_route.h"
#include "support/standalone/route_modules.h"

namespace {

// A decimal number of at most `max_digits` digits that is no larger than `max`.
bool parse_number(std::string_view text, std::size_t max_digits, unsigned max, unsigned& value) {
  if (text.empty() || text.size() > max_digits) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= max;
}

bool parse_port(std::string_view text, std::uint16_t& port) {
  unsigned value = 0;
  if (!parse_number(text, 5, 65535, value)) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// A track count the generated library can be made of (generated_library.h).
bool parse_library_tracks(std::string_view text, std::optional<int>& tracks) {
  unsigned value = 0;
  if (!parse_number(text, 7, 1'000'000, value) || value < 100 || value % 13 == 0) return false;
  tracks = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::optional<int> library_tracks;
  const bool understood = (argc == 2 || (argc == 4 && std::string_view(argv[2]) == "--library-tracks" &&
                                         parse_library_tracks(argv[3], library_tracks))) &&
                          parse_port(argv[1], port);
  if (!understood) {
    std::cerr << "usage: fake_service <port 0-65535> [--library-tracks <100-1000000, not a multiple of 13>]\n";
    return 2;
  }

  // Blocked before any thread starts, so every thread inherits the mask and sigwait below is
  // the only place these signals arrive.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  tambolin::testing::FakeService service;
  tambolin::testing::install_route_modules(service, library_tracks);
  tambolin::testing::install_request_log_route(service);
  if (const auto started = service.start(port); !started) {
    std::cerr << "fake_service: " << started.error() << "\n";
    return 1;
  }
  std::cout << "listening on 127.0.0.1:" << service.port() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  service.stop();
  return 0;
}
