#!/usr/bin/env bash
# `make test`: builds everything and runs every test, in two overlapping halves.
#   scripts/make-test.sh BUILD_DIR JOBS
# The real-time suites (label "integration": pseudo-terminals, the simulator, the real programs)
# spend their minute or so waiting on the line, the longest of them one after another since they
# share the machine's serial ports. So they are built first (target qx71_realtime_suites) and run
# while the other suites compile; the compilers run at the lowest priority meanwhile, so that the
# suites' timing is what it would be on an idle machine. Then the other suites run. The exit
# status is that of a single ctest run over all of them: nonzero when anything failed or did not
# build.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR JOBS}
jobs=${2:?usage: $0 BUILD_DIR JOBS}
# Twice as many tests as cores at once: most of them wait for the line.
test_jobs=$((jobs * 2))
log=$build/Testing/realtime.log

cmake --build "$build" -j "$jobs" --target qx71_realtime_suites
mkdir -p "$build/Testing"
(cd "$build" && exec ctest --output-on-failure -j "$test_jobs" -L integration) >"$log" 2>&1 &
realtime=$!
# A failed build still lets the real-time suites finish and say what they found.
built=0
nice -n 19 cmake --build "$build" -j "$jobs" || built=$?
realtime_status=0
wait "$realtime" || realtime_status=$?
echo "--- the real-time suites, run while the rest compiled ($log):"
cat "$log"
[[ $built == 0 ]] || { echo "make test: the build failed" >&2; exit "$built"; }
echo "--- the other suites:"
status=0
(cd "$build" && ctest --output-on-failure -j "$test_jobs" -LE integration) || status=$?
if [[ $realtime_status != 0 ]]; then
    echo "make test: real-time suites failed (above, and in $log)" >&2
    exit "$realtime_status"
fi
exit "$status"
