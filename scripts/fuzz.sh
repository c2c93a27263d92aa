#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target on its checked-in seed corpus, then prints
# per target: executions, coverage, and findings (crash, leak, timeout or sanitizer report).
#   scripts/fuzz.sh                  20 s per target
#   scripts/fuzz.sh --time 600       600 s per target
#   scripts/fuzz.sh --runs 10000000  ten million executions per target
#   scripts/fuzz.sh ... Name ...     only these targets
# New inputs go to a scratch corpus under the build folder; findings are kept there as crash-* etc.
# Exit status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time=20)
only=()
while [ $# -gt 0 ]; do
    case $1 in
        --time) limit=(-max_total_time="$2"); shift 2 ;;
        --runs) limit=(-runs="$2"); shift 2 ;;
        *) only+=("$1"); shift ;;
    esac
done

cmake --preset fuzz >/dev/null
jobs=$(nproc)
cmake --build --preset fuzz -j "$jobs"

build=build/fuzz
work=$build/fuzz-runs
mkdir -p "$work"

# run_target <name> <corpus> <dict>: one target's run; its summary line goes to its scratch folder.
run_target() {
    local name=$1 corpus=$2 dict=$3
    local scratch=$work/$name
    mkdir -p "$scratch/corpus" "$scratch/findings"
    local args=("${limit[@]}" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$scratch/findings/")
    [ -n "$dict" ] && args+=(-dict="$dict")
    [ -d "$corpus" ] || corpus=
    local log=$scratch/log.txt result
    if "$build/fuzzers/$name" "${args[@]}" "$scratch/corpus" ${corpus:+"$corpus"} </dev/null >"$log" 2>&1; then
        result=ok
    else
        result="FOUND: $(ls "$scratch/findings" | head -3 | tr '\n' ' ')(see $log)"
    fi
    local runs done_line cov ft
    runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)
    done_line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$done_line")
    printf '%-28s %12s %8s %8s  %s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result" >"$scratch/summary.txt"
}

# The targets run side by side, one per core; the table lists them in the order of fuzzers.txt.
names=()
while IFS=$'\t' read -r name corpus dict; do
    if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then
        continue
    fi
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    rm -f "$work/$name/summary.txt"
    run_target "$name" "$corpus" "$dict" &
    names+=("$name")
done < "$build/fuzzers.txt"
wait

printf '%-28s %12s %8s %8s  %s\n' target executions cov ft result
failed=0
for name in "${names[@]}"; do
    summary=$work/$name/summary.txt
    if [ -f "$summary" ]; then
        cat "$summary"
        grep -q '  ok$' "$summary" || failed=1
    else
        printf '%-28s did not report\n' "$name"
        failed=1
    fi
done
exit $failed
