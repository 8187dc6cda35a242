#!/usr/bin/env bash
# `make soak`: the real program on a private virtual display reads from the simulated module
# every half second for SOAK_MINUTES (default 10), as a technician pressing the read buttons
# would: "读取所有" (Command12) and the module temperature's "读取" (Command25) in turn, after
# "打开". Every minute it samples the tool's resident memory and CPU time from /proc; at the end it
# counts the frames in the simulator's log, checks the tool is still alive with only its main
# window showing, and ends it. Prints a table and writes it to <build>/soak.txt; logs stay in
# <build>/soak/. Fails if the tool died, a message box appeared or a click went unanswered.
#
# The traffic monitor keeps every entry (two lines a request, two a reply), so its text grows all
# through the run. SOAK_CLEAR=1 presses "CLR" after each minute's sample, which tells the log's
# share of any growth in memory from the rest of the tool.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/perf-tool.sh"

build=${1:-build}
minutes=${SOAK_MINUTES:-10}
[[ "$minutes" =~ ^[1-9][0-9]*$ ]] || xs_fail "SOAK_MINUTES must be a whole number of minutes"
clear=${SOAK_CLEAR:-0}
readonly period_us=500000
# Client coordinates (96 dpi) of the middle of the buttons pressed.
readonly READALL_X=110 READALL_Y=192 # "读取所有" Command12: (55,180), 111 x 25
readonly MODTEMP_X=412 MODTEMP_Y=372 # "读取" Command25 (module temperature): (384,360), 57 x 25
readonly CLR_X=403 CLR_Y=467         # "CLR" Command23: (376,456), 55 x 22

xs_init "$build" soak
xs_start_display
xs_start_sim
xs_start_tool soak
xs_await_main_window
sleep 0.7 # the splash closes at its 20th tick
xs_open_port
sleep 1

frames() { grep -c "\] $1 " "$xs_work/sim.log" || true; }

# Visible windows of the tool: the main window only, unless a message box came up.
windows() { xdotool search --onlyvisible --pid "$xs_tool_pid" 2>/dev/null | wc -l; }

rows=()
clicks=0
sample() {
    xs_now_us
    local row=("$1" $(((xs_now - t0) / 1000)) "$(xs_status_kb "$xs_tool_pid" VmRSS)"
        "$(xs_status_kb "$xs_tool_pid" VmHWM)" "$(xs_cpu_ticks "$xs_tool_pid")" "$clicks"
        "$(frames RX)" "$(frames TX)" "$(windows)")
    rows+=("${row[*]}")
}

echo "reading every 0.5 s for $minutes min on $DISPLAY (simulator on $xs_device)"
xs_now_us
t0=$xs_now
sample 0
minute=1
end=$((t0 + minutes * 60 * 1000000))
# Clicks on a fixed schedule from t0, so the time a click takes never adds up into drift.
while :; do
    next=$((t0 + clicks * period_us))
    ((next < end)) || break
    xs_now_us
    if ((next > xs_now)); then
        wait_us=$((next - xs_now))
        sleep "$(printf '%d.%06d' $((wait_us / 1000000)) $((wait_us % 1000000)))"
    fi
    kill -0 "$xs_tool_pid" 2>/dev/null || xs_fail "the tool ended after $clicks clicks"
    if ((clicks % 2 == 0)); then
        xs_click "$READALL_X" "$READALL_Y"
    else
        xs_click "$MODTEMP_X" "$MODTEMP_Y"
    fi
    clicks=$((clicks + 1))
    xs_now_us
    if ((xs_now >= t0 + minute * 60 * 1000000)); then
        sample "$minute"
        echo "minute $minute: ${rows[-1]}"
        [[ "$clear" != 1 ]] || xs_click "$CLR_X" "$CLR_Y"
        minute=$((minute + 1))
    fi
done
# The last reply comes 0.4 s after its request (a reception ends after 100 ms of silence, the
# window takes it 300 ms later); give it a second.
sleep 1
kill -0 "$xs_tool_pid" 2>/dev/null || xs_fail "the tool ended after $clicks clicks"
((minute > minutes)) || sample "$minutes"
alive="yes"
[[ "$(windows)" == 1 ]] || alive="yes, but with $(windows) windows showing"
rx=$(frames RX)
tx=$(frames TX)
xs_stop_tool
peak_rss=$(xs_time_field soak 'Maximum resident set size')

report="$build/soak.txt"
{
    echo "qx71tool soak: a read every 0.5 s for $minutes min$([[ "$clear" != 1 ]] ||
        echo ", monitor cleared after each minute's sample");" \
        "$(date -u '+%F %T') UTC; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    printf '%s\n' "${rows[@]}" | awk -v hz="$xs_ticks_per_s" '
        BEGIN {
            printf "%6s %8s %10s %10s %9s %7s %7s %7s %7s %7s\n", "minute", "elapsed", "VmRSS kB",
                "VmHWM kB", "CPU s", "CPU %", "clicks", "RX", "TX", "windows"
        }
        {
            cpu = $5 / hz
            pct = NR > 1 ? sprintf("%.2f", 100 * (cpu - lastcpu) / (($2 - lastms) / 1000)) : "-"
            printf "%6d %8.1f %10d %10d %9.2f %7s %7d %7d %7d %7d\n", $1, $2 / 1000, $3, $4, cpu, pct,
                $6, $7, $8, $9
            lastcpu = cpu; lastms = $2
            if (NR == 2) first = $3
            last = $3; n = $1
        }
        END {
            if (n > 1)
                printf "VmRSS from minute 1 to %d: %+d kB (%+.0f kB a minute)\n", n, last - first,
                    (last - first) / (n - 1)
        }'
    echo "clicks $clicks; the simulator received $rx requests and sent $tx replies"
    echo "tool alive at the end: $alive; /usr/bin/time -v maximum resident set size: $peak_rss kB"
} | tee "$report"
echo "(written to $report; logs in $xs_work)"

[[ "$alive" == yes ]] || xs_fail "a window other than the main window came up"
((rx == clicks && tx == clicks)) || xs_fail "$clicks clicks, but $rx requests and $tx replies"
