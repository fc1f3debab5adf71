#!/usr/bin/env bash
# Configures and builds the project in ./build. Extra arguments go to CMake's configure step.
# The build here is never a development build (its program would show the page of a local
# server): the option is set off last, so neither an argument nor an earlier cache turns it on.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" -DTAMBOLIN_DEV_PAGE=OFF
cmake --build build -j "$(nproc)"
