#!/usr/bin/env bash
# Sets everything up, builds, and runs the capture service (QuavermintDaemon) in the foreground.
# Ctrl-C (SIGINT) or SIGTERM ends it cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec ./build/default/native/app/daemon/QuavermintDaemon
