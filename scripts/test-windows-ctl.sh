#!/usr/bin/env bash
# `make test-windows-ctl`: qx71ctl.exe under wine against the Linux qx71sim on pseudo-terminals,
# each reached as a COM port of a scratch wine prefix (a comN link in its dosdevices folder, as
# wine maps its serial ports). Every step checks the exit status and what was printed.
#
# usage: scripts/test-windows-ctl.sh WINDOWS_BUILD LINUX_BUILD
set -euo pipefail
win=$(cd "${1:-build-windows}" && pwd)
linux=$(cd "${2:-build}" && pwd)
exe="$win/src/ctl/qx71ctl.exe"
sim="$linux/sim/qx71sim"
for f in "$exe" "$sim"; do
    [[ -x "$f" ]] || { echo "missing $f (make windows-ctl, and make build for qx71sim)" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qx71-wine-ctl.XXXXXX")
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all
sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "Creating the scratch wine prefix $WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
# A server that stays for the whole run: the registry's HARDWARE key, where the ports are listed
# below, lives only as long as it does, and it would go a few seconds after each program.
wineserver -p
# One program first, alone: it starts the services for the steps after.
wine cmd /c exit >/dev/null 2>&1

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# start_sim NAME SIM-OPTION...: a simulated module; its pseudo-terminal's path in $device.
start_sim() {
    local name=$1
    shift
    "$sim" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" &
    sims+=($!)
    device=
    for _ in $(seq 100); do
        device=$(head -n 1 "$scratch/$name.out" 2>/dev/null || true)
        [[ "$device" == /dev/* ]] && return 0
        sleep 0.1
    done
    echo "qx71sim $* printed no device: $(cat "$scratch/$name.err")" >&2
    exit 1
}

# map_com N DEVICE: COMn of the prefix is DEVICE. Wine fills the registry's SERIALCOMM key, where
# Windows lists its ports, only with the ports it found itself at its start (/dev/ttyS*); a port
# linked later opens, but is listed only once it is added there too.
map_com() {
    ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
    wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "qx71sim$1" /t REG_SZ /d "COM$1" /f \
        >/dev/null 2>&1
}

# ctl WANT-STATUS ARG...: runs qx71ctl.exe with $input (if set) on a pipe as its standard input;
# its output in $out, its errors in $err.
input=
ctl() {
    local want=$1
    shift
    local status=0
    if [[ -n "$input" ]]; then
        printf '%s' "$input" | wine "$exe" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
    else
        wine "$exe" "$@" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
    fi
    out=$(tr -d '\r' <"$scratch/out")
    err=$(tr -d '\r' <"$scratch/err")
    if [[ $status -ne $want ]]; then
        fail "qx71ctl $* exited $status, not $want; stdout: $out; stderr: $err"
        return 1
    fi
    return 0
}

expect_in() {  # expect_in WHAT TEXT PATTERN
    grep -qE -- "$3" <<<"$2" || fail "$1: no '$3' in: $2"
}

start_sim main --id 23100 --station 7
map_com 5 "$device"
start_sim fast --id 4242 --rate 19200
map_com 6 "$device"
start_sim silent --silent
map_com 7 "$device"

echo "ports"
ports_out=
if ctl 0 ports; then
    ports_out=$out
    for n in 5 6 7; do expect_in ports "$out" "^COM$n +COM$n .*free$"; done
fi

echo "read of every parameter"
if ctl 0 -p COM5 read; then
    for name in ch1 ch2 module_temp offset1 offset2 sensor out1_upper out2_upper out1_lower \
        out2_lower out1_value out2_value out1_mode out2_mode out1_fullscale out2_fullscale \
        station rate parity stop_bits hw_id; do
        expect_in "read $name" "$out" "^$name "
    done
    expect_in "read ch1" "$out" "^ch1 +2[0-9]\.[0-9] °C$"
    expect_in "read hw_id" "$out" "^hw_id +23100$"
    expect_in "read station" "$out" "^station +7$"
fi
if ctl 0 -p com5 --json read hw_id ch2; then
    expect_in "read --json" "$out" '^\{"port": "COM5", "station": 0, "hw_id": 23100, "ch2": 2[0-9]\.[0-9]\}$'
fi

echo "set with read-back"
if ctl 0 -p COM5 set offset1=-1.5 sensor=K; then
    expect_in "set offset1" "$out" "^offset1 +-1\.5 °C$"
    expect_in "set sensor" "$out" "^sensor +K$"
fi
ctl 0 -p COM5 read offset1 && expect_in "read after set" "$out" "^offset1 +-1\.5 °C$"
ctl 2 -p COM5 set offset1=20 && expect_in "a value refused" "$err" "nothing was sent"

echo "detect at two rates"
if ctl 0 detect --ports 5,6; then
    expect_in "detect COM5" "$out" "^COM5 .*9600 8N1 .*station 7 .*hw_id 23100"
    expect_in "detect COM6" "$out" "^COM6 .*19200 8N1 .*hw_id 4242"
fi

echo "save, then apply --record"
# A profile and a record under a folder named in Chinese: the paths go through the wide-character
# API.
mkdir -p "$scratch/记录"
profile="$scratch/记录/unit.profile"
record_unix="$scratch/记录/apply.csv"
if ctl 0 -p COM5 save "$(winepath -w "$profile")"; then
    expect_in "save" "$(cat "$profile")" "^offset1 = -1\.5$"
fi
if ctl 0 -p COM6 -b 19200 apply "$(winepath -w "$profile")" \
    --record "$(winepath -w "$record_unix")"; then
    ctl 0 -p COM6 -b 19200 read offset1 sensor
    expect_in "apply offset1" "$out" "^offset1 +-1\.5 °C$"
    expect_in "apply sensor" "$out" "^sensor +K$"
    if [[ -f "$record_unix" ]]; then
        expect_in "record" "$(cat "$record_unix")" "4242"
        [[ "$(head -c 3 "$record_unix" | od -An -tx1 | tr -d ' ')" == efbbbf ]] ||
            fail "the record has no byte order mark"
        [[ $(grep -c $'\r$' "$record_unix") -eq $(wc -l <"$record_unix") ]] ||
            fail "the record's lines do not all end in CRLF"
        grep -q $'\r\r' "$record_unix" && fail "the record has doubled carriage returns"
    else
        fail "no record at $record_unix"
    fi
fi

echo "loop, the meter's readings on a pipe"
input=$'0.01\n5.02 mA\n9.99\n'
if ctl 0 -p COM5 loop out1 --raw 0,2000,4000 --expect 0,5,10 --tolerance 0.05; then
    expect_in "loop" "$out" "^out1 raw 2000 +expected 5 mA +measured 5.02 mA +error \+0.02 mA +PASS$"
    expect_in "loop" "$out" "^out1: 3 passed, 0 failed, 0 not reached of 3 points: PASS$"
fi
input=

echo "Ctrl+C ends watch with its summary"
# Wine turns SIGINT into the console's Ctrl+C event for a program it runs.
wine "$exe" -p COM5 watch --interval 300ms </dev/null >"$scratch/watch.out" 2>"$scratch/watch.err" &
watcher=$!
for _ in $(seq 150); do
    grep -q '^[0-9:.]* *ch1 ' "$scratch/watch.out" && break
    sleep 0.2
done
kill -INT "$watcher"
status=0
wait "$watcher" || status=$?
out=$(tr -d '\r' <"$scratch/watch.out")
[[ $status -eq 0 ]] || fail "watch after Ctrl+C exited $status, not 0: $out $(cat "$scratch/watch.err")"
expect_in "watch summary" "$out" "^ch1: [1-9][0-9]* samples, "
expect_in "watch summary" "$out" "^module_temp: [1-9][0-9]* samples, "

echo "the port the window remembers"
# The window's settings file where Qt keeps it on Windows; its ComPort counts the ports that open.
position=$(grep -E ' free$' <<<"$ports_out" | grep -nE '^COM5 ' | cut -d: -f1)
local_app_data=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")
mkdir -p "$local_app_data"
printf '[Config]\r\nComPort=%s\r\n' "$position" >"$local_app_data/qx71tool.ini"
ctl 0 read hw_id && expect_in "remembered" "$out" "^hw_id +23100$"
rm "$local_app_data/qx71tool.ini"

echo "a silent module"
ctl 3 -p COM7 --retries 0 --timeout 200 read ch1 && expect_in "silent" "$err" "^qx71ctl: no reply"

echo "an absent port"
if ctl 4 -p COM9 read ch1; then
    expect_in "absent" "$err" "^qx71ctl: no such port: COM9; ports that exist: (.*, )?COM5, COM6, COM7"
fi

echo "what needs Qt"
ctl 2 plot "$(winepath -w "$record_unix")" -o chart.png && expect_in "plot" "$err" "made without"
input=$'20\n'
ctl 2 -p COM5 check ch1 --at 20 --tolerance 1 --report "$(winepath -w "$scratch/cert.pdf")" &&
    expect_in "PDF certificate" "$err" "made without"
[[ ! -e "$scratch/cert.pdf" ]] || fail "a PDF certificate was written without Qt"
echo "an HTML certificate of a check"
if ctl 0 -p COM5 check ch1 --at 20 --tolerance 100 --operator Tester \
    --report "$(winepath -w "$scratch/记录/check.html")"; then
    expect_in "HTML certificate" "$(cat "$scratch/记录/check.html")" "Tester"
fi
input=

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "qx71ctl.exe under wine: every check passed"
