// The fake service as its own process, for end-to-end tests of the real program:
//   fake_service <port>     (0 lets the system choose)
// GET /__fake/requests answers what it received so far (request_log_route.h).
// Prints "listening on 127.0.0.1:<port>" once it accepts connections and runs until SIGINT or
// SIGTERM.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "support/fake_service.h"
#include "support/standalone/request_log_route.h"
#include "support/standalone/route_modules.h"

namespace {

bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  if (argc != 2 || !parse_port(argv[1], port)) {
    std::cerr << "usage: fake_service <port 0-65535>\n";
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
  tambolin::testing::install_route_modules(service);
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
