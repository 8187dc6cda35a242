#!/usr/bin/env bash
# Seconds from a fresh clone to the main window of `make run`, compiler cache off:
#   scripts/first-run-time.sh [COMMIT]     (default HEAD; the packages must be installed)
# Clones the repository into a scratch folder, starts `make run` there on a virtual display of its
# own and polls xdotool every 0.2 s for the main window; then ends the run and removes the clone.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$repo" rev-parse --verify -q "$commit^{commit}" >/dev/null || {
    echo "no commit $commit" >&2
    exit 1
}
git clone -q --no-checkout "$repo" "$work/clone"
git -C "$work/clone" checkout -q "$(git -C "$repo" rev-parse "$commit")"

cat >"$work/measure.sh" <<'INNER'
set -euo pipefail
cd "$1"
start=$(date +%s.%N)
CCACHE_DISABLE=1 make run >"$2/run.log" 2>&1 &
run_pid=$!
# The window's title is in the desktop's language: Chinese or English.
while ! window=$(xdotool search --onlyvisible --name '^QX71 (调试软件|Setup Tool) ' 2>/dev/null); do
    kill -0 "$run_pid" 2>/dev/null || { echo "make run ended early; see its log:"; cat "$2/run.log"; exit 1; }
    sleep 0.2
done
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "main window after %.1f s\n", e - s }'
# Ending the tool ends the run: the run script then stops the simulator.
kill -TERM "$(xdotool getwindowpid "${window%%$'\n'*}")"
wait "$run_pid" 2>/dev/null || true
INNER
echo "$(nproc) cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a bash "$work/measure.sh" "$work/clone" "$work"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
