#!/usr/bin/env bash
# Sets everything up, builds and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default -L unit -j "$(nproc)"
