#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs every test;
# then builds the backend and its unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the unit tests there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DTAMBOLIN_WARNINGS_AS_ERRORS=ON
(
  cd build
  # Every test runs once: a test that fails now and then is a fault to find. What a failed
  # end-to-end run leaves (logs, the web process's standard error, core files) is in
  # build/test-artifacts.
  ctest --output-on-failure -j "$(nproc)" --timeout 600
)

# No shell, end-to-end tests or benchmarks here: memory faults and undefined behaviour are
# looked for in the backend, which the unit tests drive. No second runs either.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBOLIN_WARNINGS_AS_ERRORS=ON \
  -DTAMBOLIN_SANITIZE=ON -DTAMBOLIN_BUILD_SHELL=OFF -DTAMBOLIN_BUILD_BENCH=OFF
cmake --build build-asan -j "$(nproc)"
cd build-asan
ctest --output-on-failure -j "$(nproc)" --timeout 600 -L unit
