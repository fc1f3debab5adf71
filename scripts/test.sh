#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DTAMBOLIN_WARNINGS_AS_ERRORS=ON
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 600
