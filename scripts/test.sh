#!/usr/bin/env bash
# Sets everything up, builds every preset and runs every test: all labels on the default build,
# the unit and integration labels under AddressSanitizer/UBSan and under ThreadSanitizer, then a
# short run of every fuzz target on its corpus (scripts/fuzz.sh).
# Each phase ends with a line "ci-phase: <preset> <phase> wall=<s> cpu=<s>" (scripts/ci-cost.sh
# reads them); cpu is the user + system time of everything the phase ran.
set -euo pipefail
cd "$(dirname "$0")/.."

cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT

# Sets $cpu to the user + system seconds of every child this shell has waited for so far. `times`
# must run in this shell itself: a command substitution would ask a fresh subshell.
read_children_cpu() {
    times >"$cpu_file"
    cpu=$(awk 'NR == 2 { total = 0
                         for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); total += p[1] * 60 + p[2] }
                         printf "%.1f", total }' "$cpu_file")
}

# phase <preset> <phase> <command...>: runs the command and prints what it cost.
phase() {
    local preset=$1 name=$2
    shift 2
    local wall0=$EPOCHREALTIME cpu cpu0
    read_children_cpu
    cpu0=$cpu
    "$@"
    local wall1=$EPOCHREALTIME
    read_children_cpu
    local cpu1=$cpu
    awk -v p="$preset" -v n="$name" -v w0="$wall0" -v w1="$wall1" -v c0="$cpu0" -v c1="$cpu1" \
        'BEGIN { printf "ci-phase: %s %s wall=%.1f cpu=%.1f\n", p, n, w1 - w0, c1 - c0 }'
}

phase all install-check ./scripts/setup-deps.sh

configure_quietly() { cmake --preset "$1" >/dev/null; }

jobs=$(nproc)

# build <preset>: configures and builds one preset (the fuzz preset: its fuzz targets).
build() {
    phase "$1" configure configure_quietly "$1"
    phase "$1" build cmake --build --preset "$1" -j "$jobs"
}

# While one preset's tests run, the next preset builds beside them at idle priority (SCHED_IDLE):
# it gets only the CPU time the tests leave. Many tests mostly wait (on sound servers, X servers,
# the clock), so a small machine finishes sooner; the tests themselves run slower beside it (on two
# cores, about three quarters). The build runs in a session of its own, so that an early exit ends
# all of it.
export -f build phase read_children_cpu configure_quietly
export jobs
ahead_pid=""
ahead_log=$(mktemp)
trap 'rm -f "$cpu_file" "$ahead_log"; [ -z "$ahead_pid" ] || kill -- -"$ahead_pid" 2>/dev/null || true' EXIT
start_build_ahead() {
    setsid bash -c 'set -euo pipefail
                    chrt --idle --pid 0 $$ 2>/dev/null || renice -n 19 -p $$ >/dev/null || true
                    cpu_file=$(mktemp)
                    trap "rm -f $cpu_file" EXIT
                    build "$1"' build-ahead "$1" >"$ahead_log" 2>&1 </dev/null &
    ahead_pid=$!
}
finish_build_ahead() {
    local status=0
    wait "$ahead_pid" || status=$?
    ahead_pid=""
    cat "$ahead_log"
    return "$status"
}

# Arguments pick the presets (fuzz: the short run of every fuzz target); none runs them all.
read -ra presets <<<"${*:-default asan tsan fuzz}"
for i in "${!presets[@]}"; do
    preset=${presets[$i]}
    next=${presets[$((i + 1))]:-}
    echo "=== preset $preset"
    if [ -n "$ahead_pid" ]; then
        finish_build_ahead
    else
        build "$preset"
    fi
    [ -z "$next" ] || start_build_ahead "$next"
    if [ "$preset" = fuzz ]; then
        phase fuzz run ./scripts/fuzz.sh --time 10
    else
        phase "$preset" test ctest --preset "$preset" -j "$jobs"
    fi
    # CI keeps the disk to one build at a time besides the one under way (and the build's step
    # log, for scripts/ci-cost.sh).
    if [ -n "${QUAVERMINT_CI_DROP_BUILDS:-}" ]; then
        [ ! -f "build/$preset/.ninja_log" ] || mv "build/$preset/.ninja_log" "build/$preset.ninja_log"
        rm -rf "build/$preset"
    fi
done
