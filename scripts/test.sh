#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs every test;
# then builds the backend and its unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the unit tests there.
#
# The sanitizer build and its tests run while the first build's tests run: those wait mostly on
# the real window's tests, which take one at a time the fake service's port and leave most of
# the processor free. Its output goes to build-asan/test.log, printed when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DTAMBOLIN_WARNINGS_AS_ERRORS=ON

mkdir -p build-asan
# No shell, end-to-end tests or benchmarks here: memory faults and undefined behaviour are
# looked for in the backend, which the unit tests drive. No second runs either.
(
  set -euo pipefail
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBOLIN_WARNINGS_AS_ERRORS=ON \
    -DTAMBOLIN_SANITIZE=ON -DTAMBOLIN_BUILD_SHELL=OFF -DTAMBOLIN_BUILD_BENCH=OFF
  cmake --build build-asan -j "$(nproc)"
  cd build-asan
  ctest --output-on-failure -j "$(nproc)" --timeout 600 -L unit
) >build-asan/test.log 2>&1 &
sanitized=$!

status=0
(
  cd build
  # Every test runs once: a test that fails now and then is a fault to find. What a failed
  # end-to-end run leaves (logs, the web process's standard error, core files) is in
  # build/test-artifacts.
  ctest --output-on-failure -j "$(nproc)" --timeout 600
) || status=$?

sanitized_status=0
wait "$sanitized" || sanitized_status=$?
echo "=== The sanitizer build and its unit tests (build-asan/test.log) ==="
cat build-asan/test.log
if [ "$status" -ne 0 ]; then
  echo "The tests of the build failed." >&2
  exit "$status"
fi
if [ "$sanitized_status" -ne 0 ]; then
  echo "The sanitizer build or its unit tests failed." >&2
  exit "$sanitized_status"
fi
