#!/usr/bin/env bash
# Runs each harness for a bounded time from a scratch copy of its committed corpus, two at a time
# on a 2-core machine. Any crash, check failure, leak or time-out fails the run; the input that
# caused it is kept as <build>/fuzz-artifacts/<harness>-crash-... and the log's tail is printed.
#
# usage: fuzz/run.sh BUILD_DIR SECONDS JOBS HARNESS...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
shift 3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qx71-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

run_one() {
    local h=$1
    local bin="$build/fuzz/$h"
    local corpus="$scratch/$h"
    local log="$build/fuzz-$h.log"
    cp -r "$here/corpus/$h" "$corpus"
    # -timeout: one input taking 10 s is a hang, not slowness; -rss_limit_mb leaves room for two.
    "$bin" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -artifact_prefix="$artifacts/$h-" -print_final_stats=1 >"$log" 2>&1
    local rc=$?
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    local cov
    cov=$(grep -oE 'DONE +cov: [0-9]+ +ft: [0-9]+' "$log" | tail -1 | tr -s ' ')
    if [[ $rc -ne 0 ]]; then
        echo "fuzz: $h FAILED (exit $rc), log $log"
        tail -n 40 "$log"
        return 1
    fi
    echo "fuzz: $h ok, ${runs:-?} inputs in ${seconds} s (${cov:-no stats}), corpus grew to $(ls "$corpus" | wc -l) files"
}
export -f run_one
export build scratch artifacts seconds here

printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
rc=$?
[[ $rc -eq 0 ]] && echo "fuzz: no harness found a fault" || echo "fuzz: a harness found a fault"
exit $rc
