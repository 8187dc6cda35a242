# shellcheck shell=bash disable=SC2034,SC2154
# Shared by the scripts that run the built qx71tool on a virtual display against the simulator;
# sourced, not run. The script sourcing it defines fail and its own cleanup, and sets work (a
# fresh temporary directory), tool and sim; what is started here leaves its pid in xvfb_pid,
# sim_pid and tool_pid for that cleanup.

xvfb_pid="" sim_pid="" tool_pid=""

# stop PID: asks the process to end, kills it after two seconds and reaps it.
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

step() { echo "-- $*"; }

now_ms() {
    local us=${EPOCHREALTIME/[.,]/}
    echo $((us / 1000))
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; fails the test with WHAT
# once the deadline has passed.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$(($(now_ms) + seconds * 1000))
    until "$@"; do
        (($(now_ms) < deadline)) || fail "timed out after ${seconds} s waiting for: $what"
        sleep 0.05
    done
}

# require_programs PROGRAM...: fails unless each is on the path.
require_programs() {
    local program
    for program in "$@"; do
        command -v "$program" >/dev/null ||
            fail "$program is missing: install the packages in scripts/packages.txt (make deps)"
    done
}

# A display of its own: Xvfb on a number picked at random, which counts only once the server
# answers, its lock file holds its pid and it listens on every socket. Servers started at the same
# moment by other tests (or left by others in another /tmp) can claim the number first; then
# another number is tried. DISPLAY is set to it. -noreset: by default the server resets when its
# last client leaves, and a client connecting meanwhile (the tool, right after the probe that
# found the server answering) is refused.
start_xvfb() {
    local attempt number
    for attempt in 1 2 3 4 5 6 7 8; do
        number=$((100 + RANDOM % 800))
        Xvfb ":$number" -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset \
            2>"$work/xvfb.log" &
        xvfb_pid=$!
        if display_of_our_own "$number"; then
            DISPLAY=":$number"
            export DISPLAY
            return 0
        fi
        stop "$xvfb_pid"
        xvfb_pid=""
    done
    fail "no virtual display started in $attempt attempts (Xvfb's last words in $work/xvfb.log)"
}

# display_of_our_own NUMBER: waits up to 10 s for the Xvfb just started to serve NUMBER.
display_of_our_own() {
    local number=$1
    local deadline=$(($(now_ms) + 10000))
    while (($(now_ms) < deadline)); do
        kill -0 "$xvfb_pid" 2>/dev/null || return 1
        if DISPLAY=":$number" xdotool getdisplaygeometry >/dev/null 2>&1; then
            [[ "$(tr -d ' ' <"/tmp/.X$number-lock" 2>/dev/null)" == "$xvfb_pid" ]] || return 1
            ! grep -q "already running" "$work/xvfb.log" || return 1
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# start_sim LOG [OPTION...]: the simulated module on a pseudo-terminal, its log in LOG; device is
# set to the pseudo-terminal it prints.
start_sim() {
    local log=$1
    shift
    "$sim" "$@" >"$work/sim.out" 2>"$log" &
    sim_pid=$!
    wait_for 10 "the simulator to print its device" test -s "$work/sim.out"
    device=$(head -1 "$work/sim.out")
}

# write_config LANGUAGE: a settings profile with the module's device as COM1, the remembered
# port, and the window's language.
write_config() {
    mkdir -p "$work/config" "$work/runtime"
    chmod 700 "$work/runtime"
    cat >"$work/config/qx71tool.ini" <<INI
[Ports]
COM1=$device

[Config]
ComPort=1
Language=$1
INI
}

# show_logs: what the tool and the display printed, on stderr, for a failure in a log of CI.
show_logs() {
    local log
    for log in "$work/qx71tool.log" "$work/xvfb.log"; do
        [[ -s "$log" ]] || continue
        echo "--- ${log##*/}:" >&2
        tail -n 40 "$log" >&2
    done
}

# The tool on the display, at one device pixel per design pixel, with the profile's settings; its
# output goes to qx71tool.log.
# Returns once the tool shows a window or has exited. The virtual display has refused a first
# connection now and then on a loaded machine (Qt then aborts: "could not connect to display")
# although it answered just before; that start is said and made again, at most twice. Any other
# exit is left to the test.
start_tool() {
    local attempt
    for attempt in 1 2 3; do
        env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_AUTO_SCREEN_SCALE_FACTOR \
            -u QX71_STORE QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" \
            XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
            "$tool" >"$work/qx71tool.log" 2>&1 &
        tool_pid=$!
        wait_for 30 "the tool to show a window or exit" tool_started
        kill -0 "$tool_pid" 2>/dev/null && return 0
        grep -q "could not connect to display" "$work/qx71tool.log" || return 0
        echo "   the display refused the tool (start $attempt; Xvfb $(kill -0 "$xvfb_pid" 2>/dev/null &&
            echo alive || echo gone)); starting it again"
        wait "$tool_pid" 2>/dev/null || true
    done
}
tool_started() {
    ! kill -0 "$tool_pid" 2>/dev/null || [[ -n "$(xdotool search --pid "$tool_pid" 2>/dev/null)" ]]
}
