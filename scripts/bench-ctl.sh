#!/usr/bin/env bash
# `make bench`, command-line part: whole processes, timed from just before the exec to the exit.
#   1. `qx71ctl read ch1` against `mbpoll` reading the same register from the same simulator at
#      9600 bit/s on a pseudo-terminal, the two in turn (A B A B ...) RUNS times each after one
#      warm-up of each; medians and the median of the per-pair ratios.
#   2. `qx71ctl detect` over COM1..COM16: four silent simulators on COM1..COM4, COM5..COM16
#      mapped to devices that do not exist; RUNS starts, median.
# usage: scripts/bench-ctl.sh BUILD_DIR   (RUNS=N, default 15). Report: BUILD_DIR/bench-ctl.txt
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
runs=${RUNS:-15}
ctl=$build/src/ctl/qx71ctl
sim=$build/sim/qx71sim
for f in "$ctl" "$sim"; do [[ -x $f ]] || { echo "$0: $f is not built" >&2; exit 1; }; done
command -v mbpoll >/dev/null || { echo "$0: mbpoll is not installed (apt-get install mbpoll)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qx71-bench-ctl.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts the simulator with the given options; sets $dev to its pseudo-terminal.
start_sim() {
    local out=$work/sim-${#pids[@]}.out
    "$sim" "$@" >"$out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        dev=$(grep -o '/dev/pts/[0-9]*' "$out" | head -n1 || true)
        [[ -n $dev ]] && return 0
        sleep 0.05
    done
    echo "$0: the simulator did not start: $(cat "$out")" >&2
    exit 1
}

# Wall time of one run of "$@" in microseconds, into $us; output thrown away.
time_run() {
    local t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    local t1=$EPOCHREALTIME
    us=$(( ${t1/[.,]/} - ${t0/[.,]/} ))
}

median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f", m/1000}'; }
range() { sort -n | awk 'NR==1{lo=$1} {hi=$1} END {printf "%.1f to %.1f", lo/1000, hi/1000}'; }

mkdir -p "$work/config"
export XDG_CONFIG_HOME=$work/config

# 1. One read of register 0x0028 from station 1.
start_sim --station 1
read_dev=$dev
a_cmd=("$ctl" -p "$read_dev" -a 1 read ch1)
b_cmd=(mbpoll -m rtu -b 9600 -P none -d 8 -s 1 -a 1 -t 4 -0 -r 40 -c 1 -1 "$read_dev")
"${a_cmd[@]}" >"$work/a.txt" 2>&1 || { echo "$0: qx71ctl failed: $(cat "$work/a.txt")" >&2; exit 1; }
"${b_cmd[@]}" >"$work/b.txt" 2>&1 || { echo "$0: mbpoll failed: $(cat "$work/b.txt")" >&2; exit 1; }
: >"$work/a.us"; : >"$work/b.us"; : >"$work/ratio"
for ((i = 0; i < runs; i++)); do
    time_run "${a_cmd[@]}"; a=$us
    time_run "${b_cmd[@]}"; b=$us
    echo "$a" >>"$work/a.us"; echo "$b" >>"$work/b.us"
    awk -v a="$a" -v b="$b" 'BEGIN {printf "%d\n", a * 1000 / b}' >>"$work/ratio"
done
ratio=$(sort -n "$work/ratio" | awk '{r[NR]=$1} END {m=(NR%2)?r[(NR+1)/2]:(r[NR/2]+r[NR/2+1])/2; printf "%.2f", m/1000}')

# 2. detect over sixteen ports, four of them silent.
for n in 1 2 3 4; do
    start_sim --silent
    echo "COM$n=$dev" >>"$work/ports"
done
for n in $(seq 5 16); do echo "COM$n=/dev/qx71-absent-$n" >>"$work/ports"; done
{ echo "[Ports]"; cat "$work/ports"; } >"$work/config/qx71tool.ini"
"$ctl" detect >"$work/detect.txt" 2>&1 && { echo "$0: detect found a silent module?" >&2; exit 1; }
: >"$work/d.us"
for ((i = 0; i < runs; i++)); do
    time_run "$ctl" detect; echo "$us" >>"$work/d.us"
done

report=$build/bench-ctl.txt
{
    echo "qx71ctl whole-process figures, $(date -u +%Y-%m-%d), $runs runs each, load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "read ch1 at 9600 on a pty:   qx71ctl median $(median <"$work/a.us") ms ($(range <"$work/a.us") ms)"
    echo "                             mbpoll  median $(median <"$work/b.us") ms ($(range <"$work/b.us") ms)"
    echo "                             ratio qx71ctl/mbpoll, median of pairs: $ratio (goal: at most 1.2)"
    echo "detect, 16 ports, 4 silent:  median $(median <"$work/d.us") ms ($(range <"$work/d.us") ms) (goal: at most 3000 ms)"
    echo "detect said: $(tail -n1 "$work/detect.txt")"
} | tee "$report"
