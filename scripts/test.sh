#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DTAMBOLIN_WARNINGS_AS_ERRORS=ON
cd build
# A test that fails is run once more: the web process of WebKitGTK under Xvfb crashes now and
# then while several media elements play, which says nothing about the program. A fault of the
# program fails both runs.
ctest --output-on-failure -j "$(nproc)" --timeout 600 --repeat until-pass:2
