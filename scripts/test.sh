#!/usr/bin/env bash
# Sets everything up, builds every preset and runs every test: all labels on the default build,
# the unit and integration labels under AddressSanitizer/UBSan and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh

jobs=$(nproc)
presets=("${@:-default asan tsan}")
for preset in ${presets[*]}; do
    echo "=== preset $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
