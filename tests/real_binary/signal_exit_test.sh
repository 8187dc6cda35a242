#!/usr/bin/env bash
# The built qx71tool ended by a stop signal while its port is open: it must exit 0 as after a
# close of its window, and leave the port so that a new opener gets it (no exclusive flag, no lock
# file). Once for SIGTERM (logout, kill) and once for SIGHUP (the terminal went away), each on a
# fresh start against the simulated module, on a virtual display of its own.
#
# Usage: signal_exit_test.sh QX71TOOL QX71SIM REOPEN_CHECK
set -euo pipefail

tool=$1
sim=$2
reopen_check=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/qx71-signal-exit.XXXXXX")
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cleanup() {
    [[ -z "$tool_pid" ]] || kill -9 "$tool_pid" 2>/dev/null || true
    stop "$sim_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "FAILED: $*" >&2
    show_logs
    exit 1
}

require_programs Xvfb xdotool

step "starting Xvfb and qx71sim"
start_xvfb
start_sim "$work/sim.log"
# Chinese, as the window title below, whatever the desktop's locale.
write_config zh
echo "   module on $device"

main_window() { xdotool search --all --onlyvisible --pid "$tool_pid" --name '^QX71 调试软件 ' 2>/dev/null | head -1; }
# The splash closes half a second after the main window shows; until then it may cover it.
alone() { [[ "$(xdotool search --onlyvisible --pid "$tool_pid" 2>/dev/null | wc -l)" == 1 ]]; }
holds_device() {
    local fd
    kill -0 "$tool_pid" 2>/dev/null || fail "qx71tool has exited"
    for fd in "/proc/$tool_pid/fd/"*; do
        [[ "$(readlink "$fd" 2>/dev/null)" != "$device" ]] || return 0
    done
    return 1
}
ended() { ! kill -0 "$tool_pid" 2>/dev/null; }

for sig in TERM HUP; do
    step "SIG$sig with the port open"
    start_tool
    W=""
    main_shown() {
        kill -0 "$tool_pid" 2>/dev/null || fail "qx71tool has exited"
        W=$(main_window)
        [[ -n "$W" ]]
    }
    wait_for 15 "the main window" main_shown
    wait_for 10 "the splash to close" alone
    # "打开" (cmdOpenPort) at 48, 40 in the port panel at 8, 8: its middle is 75, 59.
    xdotool mousemove --window "$W" 75 59 click 1
    wait_for 5 "the tool to open $device" holds_device

    kill -"$sig" "$tool_pid"
    wait_for 10 "the tool to end after SIG$sig" ended
    rc=0
    wait "$tool_pid" || rc=$?
    tool_pid=""
    ((rc == 0)) || fail "the tool ended with status $rc after SIG$sig, not 0 as after a close"
    "$reopen_check" "$device" || fail "a new opener did not get $device after SIG$sig"
done

echo "signal exit: every step passed"
