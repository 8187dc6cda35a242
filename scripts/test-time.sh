#!/usr/bin/env bash
# Wall-clock time of `make test` on a fresh clone, compiler cache off:
#   scripts/test-time.sh [COMMIT]     (default HEAD; the packages must be installed)
# Clones the repository into a scratch folder, runs `make test` there and prints its seconds, the
# time of each of its two test runs, and the slowest tests and compile units; then removes the
# clone. The packages a fresh machine installs first (make deps) are not in it.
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
status=0
CCACHE_DISABLE=1 make test >"$work/test.log" 2>&1 || status=$?
end=$(now)

awk -v s="$start" -v e="$end" 'BEGIN { printf "make test: %.0f s\n", e - s }'
grep -E '^Total Test time' "$work/test.log" | sed 's/^/  /'
echo "slowest tests:"
grep -E '^ *[0-9]+/[0-9]+ Test +#' "$work/test.log" | sed 's/.* Test *#[0-9]*: //' |
    awk '{ print $(NF-1), $1 }' | sort -rn | head -8 | sed 's/^/  /'
echo "slowest compile units (s):"
awk 'NR > 1 { printf "%.1f %s\n", ($2 - $1) / 1000, $4 }' build/.ninja_log | sort -rn | head -8 |
    sed 's/^/  /'
awk 'NR > 1 { t += $2 - $1 } END { printf "build: %.0f job-seconds\n", t / 1000 }' build/.ninja_log
[[ $status == 0 ]] || { tail -40 "$work/test.log"; exit 1; }
