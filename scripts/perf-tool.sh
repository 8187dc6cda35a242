#!/usr/bin/env bash
# `make perf-tool`: the real program on a private virtual display, against the simulated module
# mapped to COM1. Measures
#   - start-up: from the exec of the tool until the splash, and until the main window, is mapped
#     (STARTS starts, default 5; the main window comes at the splash's 15th tick, 1.5 s, by design);
#   - idle CPU: user + system time from /proc/<pid>/stat over IDLE_SECONDS (default 60) with the
#     port closed, and as long again after "打开" was clicked, so the port is open and the 50 ms
#     poll is running;
#   - resident memory: VmRSS/VmHWM from /proc/<pid>/status and "Maximum resident set size" from
#     /usr/bin/time -v when the tool ends.
# Prints a report and writes it to <build>/perf-tool.txt; logs stay in <build>/perf-tool/.
#
# scripts/soak.sh sources this file for the session helpers below; run directly, it measures.
set -euo pipefail

# Client coordinates (96 dpi) of the middle of "打开" (cmdOpenPort: (56,48), 39 x 23).
readonly OPEN_X=75 OPEN_Y=59
readonly MAIN_TITLE='QX71 调试软件'

# --- Session helpers ----------------------------------------------------------------------------

xs_pids=()  # started by us, stopped in reverse order on every exit path

xs_cleanup() {
    local i
    [[ -z "${xs_sleep_pid:-}" ]] || kill "$xs_sleep_pid" 2>/dev/null || true
    for ((i = ${#xs_pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${xs_pids[i]}" 2>/dev/null || true
    done
    for ((i = ${#xs_pids[@]} - 1; i >= 0; i--)); do
        xs_reap "${xs_pids[i]}"
    done
    xs_pids=()
}

# Waits up to 5 s for a process of ours to end, then kills it.
xs_reap() {
    local pid=$1 n
    for ((n = 0; n < 50; n++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

xs_fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# Microseconds since the epoch, without a subprocess (so the figure is not the fork's).
xs_now_us() {
    local t=$EPOCHREALTIME
    xs_now=${t/[.,]/}
}

# xs_init BUILD NAME: checks the tools and binaries, prepares an empty BUILD/NAME work directory.
xs_init() {
    local build=$1 name=$2 cmd
    xs_tool="$build/src/app/qx71tool"
    xs_sim="$build/sim/qx71sim"
    for cmd in Xvfb xdotool /usr/bin/time; do
        command -v "$cmd" >/dev/null || xs_fail "$cmd is missing; run 'make deps'."
    done
    for cmd in "$xs_tool" "$xs_sim"; do
        [[ -x "$cmd" ]] || xs_fail "$cmd is missing: build qx71tool and qx71sim first."
    done
    xs_work="$(cd "$build" && pwd)/$name"
    rm -rf "$xs_work"
    mkdir -p "$xs_work/config" "$xs_work/runtime"
    chmod 700 "$xs_work/runtime"
    trap xs_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# A private X server: Xvfb picks a free display itself (-displayfd) and writes its number once it
# accepts connections, so two runs, or a test suite next to us, never share or race for one.
xs_start_display() {
    local n
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset \
        5>"$xs_work/display" >"$xs_work/xvfb.log" 2>&1 &
    xs_pids+=($!)
    xs_xvfb_pid=$!
    for ((n = 0; n < 100; n++)); do
        [[ -s "$xs_work/display" ]] && break
        kill -0 "$xs_xvfb_pid" 2>/dev/null || xs_fail "Xvfb did not start; see $xs_work/xvfb.log"
        sleep 0.1
    done
    [[ -s "$xs_work/display" ]] || xs_fail "Xvfb reported no display in 10 s"
    DISPLAY=":$(head -n1 "$xs_work/display")"
    export DISPLAY
}

# The simulated module with every frame logged, and a settings profile mapping it to COM1 and
# preselecting COM1.
xs_start_sim() {
    local n
    "$xs_sim" --verbose >"$xs_work/sim.out" 2>"$xs_work/sim.log" &
    xs_pids+=($!)
    xs_sim_pid=$!
    for ((n = 0; n < 100; n++)); do
        [[ -s "$xs_work/sim.out" ]] && break
        kill -0 "$xs_sim_pid" 2>/dev/null || xs_fail "the simulator ended; see $xs_work/sim.log"
        sleep 0.1
    done
    xs_device=$(head -n1 "$xs_work/sim.out")
    [[ "$xs_device" == /dev/* ]] || xs_fail "the simulator reported no device; see $xs_work/sim.log"
    # Chinese whatever the desktop's locale: the main window is found by its Chinese title.
    printf '[Config]\nComPort=1\nLanguage=zh\n\n[Ports]\nCOM1=%s\n' "$xs_device" \
        >"$xs_work/config/qx71tool.ini"
}

# xs_start_tool TAG: starts the tool under /usr/bin/time -v (report in time-TAG.txt) and sets
# xs_start (exec time, us), xs_time_pid and xs_tool_pid (the tool itself, time's child).
xs_start_tool() {
    local tag=$1 n
    xs_now_us
    xs_start=$xs_now
    XDG_CONFIG_HOME="$xs_work/config" XDG_RUNTIME_DIR="$xs_work/runtime" QT_QPA_PLATFORM=xcb \
        /usr/bin/time -v -o "$xs_work/time-$tag.txt" "$xs_tool" >"$xs_work/tool-$tag.log" 2>&1 &
    xs_time_pid=$!
    xs_pids+=("$xs_time_pid")
    xs_tool_pid=
    for ((n = 0; n < 500; n++)); do
        read -r xs_tool_pid _ <"/proc/$xs_time_pid/task/$xs_time_pid/children" 2>/dev/null || true
        [[ -n "$xs_tool_pid" ]] && break
        sleep 0.01
    done
    [[ -n "$xs_tool_pid" ]] || xs_fail "the tool did not start; see $xs_work/tool-$tag.log"
    xs_pids+=("$xs_tool_pid")
}

# Polls every 20 ms until the tool's main window is mapped (limit 20 s). Sets xs_splash_ms and
# xs_main_ms (from exec) and xs_window. The first window of the tool to be mapped is the splash
# (the main window follows 1.5 s later); then the polls look for the main window. One xdotool
# call a poll: each takes about 12 ms, so a poll comes every 30 to 35 ms and a figure may be off by
# up to that much.
xs_await_main_window() {
    local ids now
    xs_splash_ms='' xs_main_ms='' xs_window=
    while :; do
        xs_now_us
        now=$xs_now
        if [[ -z "$xs_splash_ms" ]]; then
            if xdotool search --onlyvisible --pid "$xs_tool_pid" >/dev/null 2>&1; then
                xs_splash_ms=$(((now - xs_start) / 1000))
            fi
        elif ids=$(xdotool search --onlyvisible --name "$MAIN_TITLE" 2>/dev/null); then
            xs_main_ms=$(((now - xs_start) / 1000))
            xs_window=${ids%%$'\n'*}
            return 0
        fi
        kill -0 "$xs_tool_pid" 2>/dev/null || xs_fail "the tool ended before its main window showed"
        ((now - xs_start < 20000000)) || xs_fail "no main window within 20 s"
        sleep 0.02
    done
}

# xs_click X Y: a left click at client coordinates of the main window.
xs_click() {
    xdotool mousemove --window "$xs_window" "$1" "$2" click 1
}

# Clicks "打开" and waits until the tool holds the simulator's device open (limit 5 s).
xs_open_port() {
    local n fd
    xs_click "$OPEN_X" "$OPEN_Y"
    for ((n = 0; n < 50; n++)); do
        for fd in "/proc/$xs_tool_pid/fd/"*; do
            [[ "$(readlink "$fd" 2>/dev/null)" != "$xs_device" ]] || return 0
        done
        sleep 0.1
    done
    xs_fail "the tool did not open $xs_device after a click on 打开"
}

# CPU time (user + system, all threads) of a process in clock ticks.
xs_cpu_ticks() {
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) } # the command name may hold blanks; the fields after it may not
    awk '{ print $12 + $13 }' <<<"$stat"
}

# xs_status_kb PID FIELD: a field of /proc/PID/status in kB (VmRSS, VmHWM).
xs_status_kb() {
    awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}

# Ends the tool with SIGTERM (there is no window manager to deliver a close request) and waits
# for /usr/bin/time to write its report.
xs_stop_tool() {
    kill -TERM "$xs_tool_pid" 2>/dev/null || true
    xs_reap "$xs_time_pid"
    local keep=() p
    for p in "${xs_pids[@]}"; do
        [[ "$p" == "$xs_tool_pid" || "$p" == "$xs_time_pid" ]] || keep+=("$p")
    done
    xs_pids=("${keep[@]}")
}

# xs_time_field TAG LABEL: one figure from /usr/bin/time -v's report.
xs_time_field() {
    awk -F': ' -v l="$2" 'index($1, l) { print $2 }' "$xs_work/time-$1.txt"
}

# A sleep the traps can interrupt: bash runs a trap only between commands.
xs_sleep() {
    sleep "$1" &
    xs_sleep_pid=$!
    wait "$xs_sleep_pid"
    xs_sleep_pid=
}

xs_ticks_per_s=$(getconf CLK_TCK)

# --- Measurement --------------------------------------------------------------------------------

perf_main() {
    local build=${1:-build}
    local starts=${STARTS:-5} idle=${IDLE_SECONDS:-60}
    xs_init "$build" perf-tool
    xs_start_display
    xs_start_sim

    local splash=() main=() hwm=() maxrss=() cputime=() run
    for ((run = 1; run <= starts; run++)); do
        # The pointer back in the middle, over the splash, as on a fresh display.
        xdotool mousemove 640 512
        xs_start_tool "$run"
        xs_await_main_window
        splash+=("$xs_splash_ms")
        main+=("$xs_main_ms")
        echo "start $run: splash mapped after $xs_splash_ms ms, main window after $xs_main_ms ms"
        ((run < starts)) || break
        sleep 0.7 # past the splash's close at its 20th tick
        hwm+=("$(xs_status_kb "$xs_tool_pid" VmHWM)")
        xs_stop_tool
        maxrss+=("$(xs_time_field "$run" 'Maximum resident set size')")
    done

    # The last start stays: idle with the port closed (no poll yet), then open it and measure
    # again, so the difference is the poll's.
    sleep 0.5
    local rss_start rss_open rss_idle hwm_last
    rss_start=$(xs_status_kb "$xs_tool_pid" VmRSS)
    echo "port closed; measuring idle CPU for $idle s"
    perf_idle "$idle" "Idle with the port closed" >"$xs_work/idle-closed.txt"
    xs_open_port
    sleep 2
    rss_open=$(xs_status_kb "$xs_tool_pid" VmRSS)
    echo "port open; measuring idle CPU for $idle s"
    perf_idle "$idle" "Idle with the port open (50 ms poll running)" >"$xs_work/idle-open.txt"
    rss_idle=$(xs_status_kb "$xs_tool_pid" VmRSS)
    hwm_last=$(xs_status_kb "$xs_tool_pid" VmHWM)
    hwm+=("$hwm_last")
    xs_stop_tool
    maxrss+=("$(xs_time_field "$starts" 'Maximum resident set size')")
    for ((run = 1; run <= starts; run++)); do
        cputime+=("$(awk -v u="$(xs_time_field "$run" 'User time')" \
            -v s="$(xs_time_field "$run" 'System time')" 'BEGIN { printf "%.2f", u + s }')")
    done

    local report="$build/perf-tool.txt"
    {
        echo "qx71tool on Xvfb $DISPLAY against qx71sim on $xs_device; $(date -u '+%F %T') UTC"
        echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
        echo
        echo "Start-up, ms from exec ($starts starts):"
        printf '  splash mapped:      median %s, range %s to %s  (%s)\n' \
            "$(median "${splash[@]}")" "$(min "${splash[@]}")" "$(max "${splash[@]}")" "${splash[*]}"
        printf '  main window mapped: median %s, range %s to %s  (%s)\n' \
            "$(median "${main[@]}")" "$(min "${main[@]}")" "$(max "${main[@]}")" "${main[*]}"
        echo "  CPU-seconds of each run, start to end (user + system, /usr/bin/time): ${cputime[*]}"
        echo
        cat "$xs_work/idle-closed.txt"
        echo
        cat "$xs_work/idle-open.txt"
        echo
        echo "Resident memory, kB:"
        echo "  VmRSS: $rss_start with the main window, $rss_open after opening the port," \
            "$rss_idle after the idle time"
        echo "  VmHWM (peak) of the last start: $hwm_last; of each start: ${hwm[*]}"
        echo "  /usr/bin/time -v maximum resident set size of each start: ${maxrss[*]}"
    } | tee "$report"
    echo "(written to $report; logs in $xs_work)"
}

# perf_idle SECONDS TITLE: CPU time of the tool and of the X server over SECONDS of idling, and the
# frames the simulator logged meanwhile (none expected: nothing is sent while idle).
perf_idle() {
    local t0 c0 x0 f0 t1 c1 x1 f1
    xs_now_us && t0=$xs_now
    c0=$(xs_cpu_ticks "$xs_tool_pid")
    x0=$(xs_cpu_ticks "$xs_xvfb_pid")
    f0=$(grep -c '\] [RT]X ' "$xs_work/sim.log" || true)
    xs_sleep "$1"
    xs_now_us && t1=$xs_now
    c1=$(xs_cpu_ticks "$xs_tool_pid")
    x1=$(xs_cpu_ticks "$xs_xvfb_pid")
    f1=$(grep -c '\] [RT]X ' "$xs_work/sim.log" || true)
    awk -v title="$2" -v c=$((c1 - c0)) -v x=$((x1 - x0)) -v hz="$xs_ticks_per_s" \
        -v us=$((t1 - t0)) -v f=$((f1 - f0)) '
        BEGIN {
            s = us / 1e6
            printf "%s, %.1f s:\n", title, s
            printf "  tool:      %.2f CPU-seconds = %.2f %% of one core\n", c / hz, 100 * c / hz / s
            printf "  X server:  %.2f CPU-seconds = %.2f %% of one core\n", x / hz, 100 * x / hz / s
            printf "  frames in the simulator log meanwhile: %d\n", f
        }'
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
min() { printf '%s\n' "$@" | sort -n | head -n1; }
max() { printf '%s\n' "$@" | sort -n | tail -n1; }

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    perf_main "$@"
fi
