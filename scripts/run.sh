#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/src/app/tambolin ]; then exec build/src/app/tambolin; fi
echo "Built. The desktop shell is not part of this build yet." >&2
