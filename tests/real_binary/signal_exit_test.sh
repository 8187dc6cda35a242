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
xvfb_pid="" sim_pid="" tool_pid=""

stop() {
    local pid=$1
    [[ -n "$pid" ]] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 40); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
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
    cat "$work/qx71tool.log" >&2 2>/dev/null || true
    exit 1
}
step() { echo "-- $*"; }

now_ms() {
    local us=${EPOCHREALTIME/[.,]/}
    echo $((us / 1000))
}
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$(($(now_ms) + seconds * 1000))
    until "$@"; do
        (($(now_ms) < deadline)) || fail "timed out after ${seconds} s waiting for: $what"
        sleep 0.05
    done
}

for program in Xvfb xdotool; do
    command -v "$program" >/dev/null ||
        fail "$program is missing: install the packages in scripts/packages.txt (make deps)"
done

step "starting Xvfb and qx71sim"
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$work/display" \
    2>"$work/xvfb.log" &
xvfb_pid=$!
display_ready() { [[ -s "$work/display" ]] && grep -q '^[0-9]' "$work/display"; }
wait_for 10 "Xvfb to report its display" display_ready
DISPLAY=":$(head -1 "$work/display")"
export DISPLAY

"$sim" >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
wait_for 10 "the simulator to print its device" test -s "$work/sim.out"
device=$(head -1 "$work/sim.out")
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
# Chinese, as the window title below, whatever the desktop's locale.
printf '[Ports]\nCOM1=%s\n\n[Config]\nComPort=1\nLanguage=zh\n' "$device" >"$work/config/qx71tool.ini"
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
    env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_AUTO_SCREEN_SCALE_FACTOR \
        QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
        "$tool" >"$work/qx71tool.log" 2>&1 &
    tool_pid=$!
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
