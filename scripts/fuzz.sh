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
cmake --build --preset fuzz -j 4

build=build/fuzz
work=$build/fuzz-runs
mkdir -p "$work"
failed=0
printf '%-28s %12s %8s %8s  %s\n' target executions cov ft result
while IFS=$'\t' read -r name corpus dict; do
    if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then
        continue
    fi
    scratch=$work/$name
    mkdir -p "$scratch/corpus" "$scratch/findings"
    args=("${limit[@]}" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$scratch/findings/")
    [ -n "$dict" ] && args+=(-dict="$dict")
    [ -d "$corpus" ] || corpus=
    log=$scratch/log.txt
    if "$build/fuzzers/$name" "${args[@]}" "$scratch/corpus" ${corpus:+"$corpus"} </dev/null >"$log" 2>&1; then
        result=ok
    else
        result="FOUND: $(ls "$scratch/findings" | head -3 | tr '\n' ' ')(see $log)"
        failed=1
    fi
    runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)
    done_line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$done_line")
    printf '%-28s %12s %8s %8s  %s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done < "$build/fuzzers.txt"
exit $failed
