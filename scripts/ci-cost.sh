#!/usr/bin/env bash
# What a cold CI run costs on a small machine: clones the repository fresh into a temporary folder,
# runs .ci/run there on two cores with ccache off, and prints the wall and CPU time of every phase
# (install check, then configure, build and test per preset) and the total.
#
#   scripts/ci-cost.sh [<commit-ish> [<preset>...]]     default: HEAD of this checkout, every preset
#
# Presets (default asan tsan fuzz) run only those phases of scripts/test.sh after the layer check, so
# that several can be measured side by side on different cores (CI_COST_CPUS=2,3 ...).
#
# CI_COST_CPUS picks the cores (default 0,1); CI_COST_KEEP=1 keeps the clone and its builds.
# The full log and the builds' .ninja_log files stay beside the temporary folder. As in CI, the
# clone finds shared/ beside it (a link to the one beside the main checkout).
set -euo pipefail
source_repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$source_repo" rev-parse --verify "${1:-HEAD}^{commit}")
shift $(($# > 0 ? 1 : 0))
presets=("$@")
cpus=${CI_COST_CPUS:-0,1}

work=$(mktemp -d "${TMPDIR:-/tmp}/ci-cost.XXXXXX")
log="$work.log"
cleanup() { [ "${CI_COST_KEEP:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

main_checkout=$(dirname "$(git -C "$source_repo" rev-parse --path-format=absolute --git-common-dir)")
ln -s "$(cd "$main_checkout/../shared" && pwd)" "$work/shared"
git clone --quiet --no-checkout "$source_repo" "$work/quavermint"
git -C "$work/quavermint" checkout --quiet --detach "$commit"
echo "ci-cost: $(git -C "$work/quavermint" log -1 --format='%h %s' | cut -c1-100)"
echo "ci-cost: cores $cpus, ccache off, log in $log"

start=$EPOCHREALTIME
status=0
if [ ${#presets[@]} -eq 0 ]; then
    run=(bash .ci/run)
else
    run=(bash -c '../shared/tools/check-layers . && QUAVERMINT_CI_DROP_BUILDS=1 exec bash scripts/test.sh "$@"' ci-cost "${presets[@]}")
fi
(cd "$work/quavermint" && CI=true CCACHE_DISABLE=1 taskset -c "$cpus" "${run[@]}" </dev/null) >"$log" 2>&1 || status=$?
end=$EPOCHREALTIME
for ninja_log in "$work"/quavermint/build/*.ninja_log; do
    [ -f "$ninja_log" ] && cp "$ninja_log" "$work.$(basename "$ninja_log")"
done

grep '^ci-phase: ' "$log" | awk -v total_wall="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" '
    { preset = $2; name = $3; sub(/^wall=/, "", $4); sub(/^cpu=/, "", $5)
      printf "%-8s %-14s %8.1f min wall %8.1f min cpu\n", preset, name, $4 / 60, $5 / 60
      cpu += $5 }
    END { printf "%-8s %-14s %8.1f min wall %8.1f min cpu\n", "total", ".ci/run", total_wall / 60, cpu / 60 }'
if [ "$status" -ne 0 ]; then
    echo "ci-cost: .ci/run failed (exit $status); the end of its log:"
    tail -40 "$log"
fi
exit "$status"
