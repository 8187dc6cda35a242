#!/usr/bin/env bash
# Wall-clock time of `make test` on a fresh clone, compiler cache off, with its phases:
#   scripts/test-time.sh [COMMIT]     (default HEAD; the packages must be installed)
# Clones the repository into a scratch folder, runs `make test` there and prints the seconds the
# configure and build took, the seconds ctest took, and the slowest tests and compile units; then
# removes the clone. The packages a fresh machine installs first (make deps) are not in it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q --no-checkout "$repo" "$work/clone"
git -C "$work/clone" checkout -q "$(git -C "$repo" rev-parse "$commit")"
cd "$work/clone"

now() { date +%s.%N; }
start=$(now)
CCACHE_DISABLE=1 make build >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
built=$(now)
status=0
(cd build && ctest --output-on-failure -j "$(( $(nproc) * 2 ))") >"$work/test.log" 2>&1 || status=$?
end=$(now)

awk -v s="$start" -v b="$built" -v e="$end" 'BEGIN {
    printf "make test: %.0f s (configure and build %.0f s, tests %.0f s)\n", e - s, b - s, e - b }'
echo "slowest tests:"
grep -E '^ *[0-9]+/[0-9]+ Test +#' "$work/test.log" | sed 's/.* Test *#[0-9]*: //' |
    awk '{ print $(NF-1), $1 }' | sort -rn | head -8 | sed 's/^/  /'
echo "slowest compile units (s):"
awk 'NR > 1 { printf "%.1f %s\n", ($2 - $1) / 1000, $4 }' build/.ninja_log | sort -rn | head -8 |
    sed 's/^/  /'
[[ $status == 0 ]] || { grep -A20 'tests FAILED\|The following tests' "$work/test.log"; exit 1; }
