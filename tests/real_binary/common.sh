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

# Xvfb picks a free display number itself and reports it on fd 3; DISPLAY is set to it.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$work/display" \
        2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for 10 "Xvfb to report its display" display_ready
    DISPLAY=":$(head -1 "$work/display")"
    export DISPLAY
}
display_ready() { [[ -s "$work/display" ]] && grep -q '^[0-9]' "$work/display"; }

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

# The tool on the display, at one device pixel per design pixel, with the profile's settings; its
# output goes to qx71tool.log.
start_tool() {
    env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_AUTO_SCREEN_SCALE_FACTOR \
        QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
        "$tool" >"$work/qx71tool.log" 2>&1 &
    tool_pid=$!
}
