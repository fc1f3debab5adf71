#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DTAMBOLIN_WARNINGS_AS_ERRORS=ON
cd build
# Every test runs once: a test that fails now and then is a fault to find. What a failed
# end-to-end run leaves (logs, the web process's standard error, core files) is in
# build/test-artifacts.
ctest --output-on-failure -j "$(nproc)" --timeout 600
