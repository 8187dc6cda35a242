#!/usr/bin/env bash
# What the window costs at rest with a port open: CPU time and wake-ups of the built qx71tool on a
# virtual display of its own, COM1 open to the simulated module, nothing sent.
#
#   scripts/idle-cost.sh QX71TOOL QX71SIM [CPU_SECONDS [TRACE_SECONDS]]   (defaults 60 and 10)
#   QX71_IDLE_AWAY=1 scripts/idle-cost.sh ...   the same with the window inactive
#
# The window is started, its port opened with a click on "打开"/"Open", and left alone for 12 s:
# active, with the keyboard focus where the click left it (the caret of the text box that takes the
# focus from the disabled button has stopped blinking by then), or, with QX71_IDLE_AWAY=1, inactive (the display's
# input focus moved to the root window, as when the user works in another program).
# Then, one after the other:
# - CPU: utime + stime of /proc/PID/stat (every thread of the process) over CPU_SECONDS, as a
#   share of one core;
# - context switches: voluntary_ctxt_switches of every thread (/proc/PID/task/*/status) over the
#   same span, per second: each one is a thread going to sleep after it woke;
# - wake-ups: `strace -c -f` over TRACE_SECONDS, the calls by which a thread waits (poll, ppoll,
#   epoll_wait, epoll_pwait, select, pselect6, futex) per second. Tracing slows the process down,
#   so the CPU figure is taken before and without it.
# Needs Xvfb, xdotool and strace; runs as a user that may trace its own processes.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail

tool=$1
sim=$2
cpu_seconds=${3:-60}
trace_seconds=${4:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/qx71-idle-cost.XXXXXX")
# shellcheck source=../tests/real_binary/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/real_binary/common.sh"

cleanup() {
    stop "$tool_pid"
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

require_programs Xvfb xdotool strace
start_xvfb
start_sim "$work/sim.log"
write_config "${QX71_LANG:-zh}"
start_tool

main_window() { xdotool search --onlyvisible --name '^QX71 (调试软件|Setup Tool) ' 2>/dev/null | head -1; }
W=""
main_shown() {
    kill -0 "$tool_pid" 2>/dev/null || fail "qx71tool has exited"
    W=$(main_window)
    [[ -n "$W" ]]
}
wait_for 15 "the main window" main_shown
sleep 3 # the splash closes half a second after the window shows

# "打开"/"Open" (cmdOpenPort) in the port group at 8, 8: 8 + 48 + 39 / 2 = 75, 8 + 40 + 23 / 2 = 59.
xdotool mousemove --window "$W" 75 59 click 1
port_open() {
    local fd
    for fd in /proc/"$tool_pid"/fd/*; do
        [[ "$(readlink "$fd" 2>/dev/null)" == "$(readlink -f "$device")" ]] && return 0
    done
    return 1
}
wait_for 10 "the port to open" port_open
# The pointer leaves the window, so no hover effect is pending.
xdotool mousemove 1000 700
if [[ "${QX71_IDLE_AWAY:-0}" == 1 ]]; then
    require_programs xwininfo
    xdotool windowfocus "$(xwininfo -root | awk '/Window id:/ { print $4 }')"
fi
# At rest: past the 10 s after the click at which the caret stops blinking.
sleep 12

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$tool_pid/stat"; }
# One line per thread: its id and its voluntary context switches so far.
switches() {
    local task
    for task in /proc/"$tool_pid"/task/*; do
        echo "${task##*/} $(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)"
    done
}
hz=$(getconf CLK_TCK)
threads=$(find /proc/"$tool_pid"/task -mindepth 1 -maxdepth 1 | wc -l)
ticks0=$(cpu_ticks)
switches >"$work/switches0"
start=$(now_ms)
sleep "$cpu_seconds"
ticks1=$(cpu_ticks)
switches >"$work/switches1"
elapsed_ms=$(($(now_ms) - start))
port_open || fail "the port was closed during the measurement"

strace -c -f -q -p "$tool_pid" -o "$work/strace.txt" &
strace_pid=$!
sleep "$trace_seconds"
kill -INT "$strace_pid" 2>/dev/null || fail "strace could not attach (see above)"
wait "$strace_pid" 2>/dev/null || true

awk -v t="$((ticks1 - ticks0))" -v hz="$hz" -v ms="$elapsed_ms" \
    'BEGIN { printf "CPU: %d ticks of 1/%d s in %.1f s = %.3f %% of a core\n", t, hz, ms / 1000, 100 * t / hz / (ms / 1000) }'
# Threads that ended meanwhile (Qt's pooled threads end after 30 s without work) are left out;
# threads that began meanwhile count from 0.
awk -v ms="$elapsed_ms" -v th="$threads" '
    NR == FNR { before[$1] = $2; next }
    { n += $2 - ($1 in before ? before[$1] : 0); now[$1] = 1 }
    END {
        for (t in before) if (!(t in now)) ended++
        printf "voluntary context switches: %d in %.1f s = %.2f/s (%d threads, %d ended meanwhile)\n", n, ms / 1000, n / (ms / 1000), th, ended
    }' "$work/switches0" "$work/switches1"
echo "waiting calls under strace -c -f over $trace_seconds s:"
# strace -c columns: % time, seconds, usecs/call, calls, errors (may be blank), syscall.
awk -v s="$trace_seconds" '$NF ~ /^(poll|ppoll|epoll_wait|epoll_pwait|select|pselect6|futex)$/ {
        printf "  %-12s %6d = %.2f/s\n", $NF, $4, $4 / s; total += $4 }
    END { printf "  %-12s %6d = %.2f/s\n", "all", total, total / s }' "$work/strace.txt"
