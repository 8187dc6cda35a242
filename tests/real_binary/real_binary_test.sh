#!/usr/bin/env bash
# The built qx71tool as a technician uses it: on a virtual display of its own, against the
# simulated module, driven only by mouse and keyboard events. What reached the module is read
# from the simulator's traffic log; what the window shows is read by selecting a box's text and
# copying it to the clipboard. Screenshots and logs are left in the output directory.
#
# Usage: real_binary_test.sh QX71TOOL QX71SIM OUTPUT_DIR [zh|en]
# The window speaks the language given (Chinese by default, whatever the desktop's locale). An
# English run takes the pictures of the splash and of the main window and stops there: the later
# steps read the Chinese monitor entries.
set -euo pipefail

tool=$1
sim=$2
out=$3
lang=${4:-zh}
[[ "$lang" == zh || "$lang" == en ]] || { echo "language must be zh or en, not $lang" >&2; exit 2; }

mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log
work=$(mktemp -d "${TMPDIR:-/tmp}/qx71-real-binary.XXXXXX")
simlog="$work/qx71sim.log"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cleanup() {
    stop "$tool_pid"
    stop "$sim_pid"
    stop "$xvfb_pid"
    cp "$simlog" "$out/qx71sim.log" 2>/dev/null || true
    cp "$work/qx71tool.log" "$out/qx71tool.log" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "FAILED: $*" >&2
    show_logs
    if [[ -n "${DISPLAY:-}" ]]; then
        import -window root "$out/failure.png" 2>/dev/null || true
    fi
    echo "screen, traffic and the tool's output: $out" >&2
    exit 1
}

require_programs Xvfb xdotool xclip import
for binary in "$tool" "$sim"; do
    [[ -x "$binary" ]] || fail "$binary is missing: build it first"
done

# --- The virtual display: Xvfb picks a free display number itself and reports it on fd 3. -------
step "starting Xvfb"
start_xvfb
echo "   display $DISPLAY"

# --- The simulated module on a pseudo-terminal, mapped to COM1 in a settings profile. ------------
step "starting qx71sim"
start_sim "$simlog" --verbose
write_config "$lang"
echo "   module on $device"

# --- The tool: splash first, the main window about 1.5 s later. ----------------------------------
step "starting qx71tool"
started_at=$(now_ms)
start_tool
tool_alive() { kill -0 "$tool_pid" 2>/dev/null || fail "qx71tool has exited"; }

kTitle='^QX71 调试软件 '
if [[ "$lang" == en ]]; then kTitle='^QX71 Setup Tool '; fi
main_window() { xdotool search --onlyvisible --name "$kTitle" 2>/dev/null | head -1; }
visible_windows() { xdotool search --onlyvisible --pid "$tool_pid" 2>/dev/null || true; }
size_of() {
    xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: \([0-9]*x[0-9]*\).*/\1/p'
}

# The splash: the tool's visible window that is not the main window.
splash=""
splash_shown() {
    tool_alive
    splash=$(visible_windows | grep -vx "$(main_window)" | head -1 || true)
    [[ -n "$splash" ]]
}
wait_for 15 "the splash to appear" splash_shown
[[ "$(size_of "$splash")" == "801x712" ]] || fail "the splash is $(size_of "$splash"), not 801x712"
# Mapped is not yet painted: an unpainted window comes out in one flat colour.
painted() {
    import -window "$1" "$2" 2>/dev/null && (($(identify -format '%k' "$2") > 1))
}
wait_for 10 "the splash to be painted" painted "$splash" "$out/splash.png"

W=""
main_shown() {
    tool_alive
    W=$(main_window)
    [[ -n "$W" ]]
}
wait_for 15 "the main window" main_shown
after_ms=$(($(now_ms) - started_at))
echo "   main window seen ${after_ms} ms after the start"
# The splash opens it at its 15th tick of 100 ms, counted from its own showing after the start:
# never sooner than 1.5 s, give or take the timer's slack; seen later under load.
((after_ms >= 1300)) || fail "the main window came ${after_ms} ms after the start, not ~1.5 s"
[[ "$(size_of "$W")" == "485x588" ]] || fail "the main window is $(size_of "$W"), not 485x588"

splash_gone() { ! visible_windows | grep -x "$splash" >/dev/null; }
wait_for 10 "the splash to close" splash_gone

# --- Where the controls are: window-relative centres from the window design. A control in a group
# sits at the group's position plus its own, e.g. "读取所有" (Command12) in "实时温度(℃)" at
# 10, 96: left 10 + 45 + 111 / 2 = 110, top 96 + 84 + 25 / 2 = 192.
declare -A at
place() { at[$1]="$(($2 + $4 + $6 / 2)) $(($3 + $5 + $7 / 2))"; }
#     name          group      left  top  width height
place cmdOpenPort   8   8      48    40   39    23
place CH1           10  96     7     21   113   25
place CH2           10  96     6     51   113   25
place Command12     10  96     45    84   111   25
place just1         8   224    72    24   81    25
place just2         8   224    73    54   80    25
place Command19     8   224    9     84   90    25
place Command22     8   224    120   84   93    25
place Command26     8   352    9     24   49    25
place sensor_type   8   352    66    24   40    22 # the edit part, left of the arrow
place sensor_arrow  8   352    125   24   14    22 # the arrow, at the right end of 73
place Command27     8   352    144   24   50    25
place DACch         240 96     88    24   81    22
place Command51     240 96     8     56   89    25
place ADCOUT1_H     240 96     104   56   57    25
place Command50     240 96     168   56   49    25
place Command53     240 96     8     88   89    25
place ADCOUT1_L     240 96     104   88   57    25
place Command52     240 96     168   88   49    25
place Command16     0   0      256   56   89    33
place Command38     0   0      368   56   89    33
place Command23     0   0      376   456  55    22
place txtMonitor    0   0      8     472  449   107

# No pause after a click or a key: the display hands the tool its events in the order they were
# sent, and the tool handles each before the next, so a click has moved the focus before the keys
# after it arrive. Where a step needs more than that, it waits for what it needs to see.
click() {
    tool_alive
    # shellcheck disable=SC2086  # "x y"
    xdotool mousemove --window "$W" ${at[$1]} click 1
}
# Types TEXT into box NAME and waits until the box holds it.
type_into() {
    click "$1"
    xdotool key ctrl+a
    xdotool type --delay 20 -- "$2"
    wait_for 5 "$1 to hold \"$2\"" shows "$1" "$2"
}
# A drop-down list's popup is a window of its own: keys go to it only once it is shown, and a
# click that comes while it is still there only closes it.
popup=""
popup_shown() {
    popup=$(visible_windows | grep -vx "$W" | head -1 || true)
    [[ -n "$popup" ]]
}
popup_gone() { ! visible_windows | grep -x "$popup" >/dev/null; }
# Picks entry POSITION (0-based) of a drop-down list from its popup with the keyboard.
pick() {
    click "$1"
    wait_for 5 "the list $1 to open" popup_shown
    xdotool key Home
    for ((i = 0; i < $2; i++)); do xdotool key Down; done
    xdotool key Return
    wait_for 5 "the list $1 to close" popup_gone
}
# Takes a picture of the window once the tool has drawn what it was last asked to show: two
# pictures a moment apart that are the same.
picture() {
    local file=$1 last="$work/last.png"
    rm -f "$last"
    steady() {
        import -window "$W" "$file" 2>/dev/null || return 1
        # Pixels only: each file carries the time it was made.
        if [[ -f "$last" ]] && [[ "$(compare -metric AE "$file" "$last" null: 2>&1)" == 0 ]]; then
            return 0
        fi
        cp "$file" "$last"
        return 1
    }
    wait_for 10 "the window to be drawn for $file" steady
}

# A box's whole text, as select-all and copy give it.
copied_text() {
    click "$1"
    xdotool key ctrl+a ctrl+c
    xclip -o -selection clipboard 2>/dev/null || true
}
shows() { [[ "$(copied_text "$1")" == "$2" ]]; }
expect_field() { wait_for 5 "$1 to show \"$2\"" shows "$1" "$2"; }
monitor_last_line() { copied_text txtMonitor | tr -d '\r' | sed -e 's/[[:space:]]*$//' -e '/^$/d' | tail -1; }
monitor_ends_with() { [[ "$(monitor_last_line)" == "$1" ]]; }
# The monitor's newest entry is the answer ANSWER received. Its last line alone would not do: a
# write is answered with the very bytes sent, which the request's own entry already shows.
monitor_received() {
    [[ "$(copied_text txtMonitor | tr -d '\r' | sed -e 's/[[:space:]]*$//' -e '/^$/d' | tail -2 |
        paste -sd '|')" == "接收:|$1" ]]
}
monitor_has() { [[ "$(copied_text txtMonitor)" == *"$1"* ]]; }

# Traffic since the last mark, as the module logged it: "[  t ] RX 00 03 ... CRC" for a request
# it took, "[  t ] TX ..." for its answer.
mark=0
mark() { mark=$(wc -l <"$simlog"); }
traffic() { tail -n +$((mark + 1)) "$simlog"; }
# (grep without -q reads to the end, so the writer never dies of a closed pipe under pipefail.)
logged() { traffic | grep -F -- "] $1" >/dev/null; }

# One request and its answer: the module received REQUEST (hex without CRC) and answered with a
# frame beginning REPLY; the tool has taken that answer once it is the monitor's newest entry.
# Leaves the answer, CRC included, in $answer.
answer=""
exchange() {
    local request=$1 reply=$2
    wait_for 5 "the module to receive $request" logged "RX $request "
    wait_for 5 "the module to answer $reply" logged "TX $reply"
    if traffic | grep -F -- "] RX $request " | grep ';' >/dev/null; then
        fail "the module did not take $request: $(traffic | grep -F -- "] RX $request ")"
    fi
    answer=$(traffic | grep -F -- "] TX $reply" | head -1 | sed 's/^\[[^]]*\] TX //')
    wait_for 5 "the tool to log the answer $answer" monitor_received "$answer"
}

# A register value in tenths as the window shows it: "00 FD" -> 25.3, "FF F1" -> -1.5, "00 78" -> 12.
tenths_text() {
    local v=$((16#$1$2))
    ((v < 32768)) || v=$((v - 65536))
    local sign="" a=$v
    ((a >= 0)) || { sign="-" && a=$((-a)); }
    if ((a % 10 == 0)); then echo "$sign$((a / 10))"; else echo "$sign$((a / 10)).$((a % 10))"; fi
}

# --- The session. -------------------------------------------------------------------------------
step "open COM1 (打开)"
click cmdOpenPort

step "read both temperatures (读取所有)"
mark
click Command12
exchange "00 03 00 28 00 02" "00 03 04 "
read -r -a bytes <<<"$answer"
expect_field CH1 "$(tenths_text "${bytes[3]}" "${bytes[4]}")"
expect_field CH2 "$(tenths_text "${bytes[5]}" "${bytes[6]}")"

step "set both offsets (设置所有) and read them back (读取所有)"
type_into just1 "1.5"
type_into just2 "-2.3"
mark
click Command19
exchange "00 10 01 F4 00 02 04 00 0F FF E9" "00 10 01 F4 00 02 "
mark
click Command22
exchange "00 03 01 F4 00 02" "00 03 04 00 0F FF E9 "
expect_field just1 "1.5"
expect_field just2 "-2.3"

step "set the sensor type K (设置) and read it back (读取)"
pick sensor_arrow 2
mark
click Command26
exchange "00 06 00 07 00 10" "00 06 00 07 00 10 "
mark
click Command27
exchange "00 03 00 07 00 01" "00 03 02 00 10 "
expect_field sensor_type "K"

step "CH2 output limits: set (DAC上限设置, DAC下限设置) and read back (读取)"
pick DACch 1
type_into ADCOUT1_H "12.5"
mark
click Command51
exchange "00 06 02 1D 00 78" "00 06 02 1D 00 78 "
type_into ADCOUT1_L "-20"
mark
click Command53
exchange "00 06 02 31 FF 38" "00 06 02 31 FF 38 "
mark
click Command50
exchange "00 03 02 1D 00 01" "00 03 02 00 78 "
expect_field ADCOUT1_H "12"
mark
click Command52
exchange "00 03 02 31 00 01" "00 03 02 FF 38 "
expect_field ADCOUT1_L "-20"
# Caret to the end of the monitor, so that no copied selection stays highlighted in the picture.
click txtMonitor
xdotool key ctrl+End
picture "$out/main-window.png"
if [[ "$lang" == en ]]; then
    echo "PASS (English pictures)"
    exit 0
fi

step "enter and leave debug mode (进入调试模式, 退出调试模式)"
mark
click Command16
exchange "00 06 01 0A 7B 2C" "00 06 01 0A 7B 2C "
mark
click Command38
exchange "00 06 01 0A 9D 58" "00 06 01 0A 9D 58 "

step "auto-detect from the keyboard: CH1, Tab past Command8 to Command1, space"
mark
click CH1
xdotool key Tab
xdotool key Tab
xdotool key space
# The probe goes out at every rate from 300 bit/s; the module answers it at its own 9600.
wait_for 10 "the first probe, at 300 bit/s" logged "RX 00 03 00 00 00 05 84 18  ; line mismatch: tool at 300 bit/s"
answered_probe() { traffic | grep -F -- "] RX 00 03 00 00 00 05 84 18" | grep -v ';' >/dev/null; }
wait_for 20 "the module to answer a probe" answered_probe
wait_for 10 "the answer to the probe" logged "TX 00 03 0A "
wait_for 20 "the scan to end (检测完成!)" monitor_ends_with "检测完成!"
monitor_has "开始检测: COM-1, 波特率 = 300" || fail "the scan did not start on COM1 at 300 bit/s"
monitor_has "通讯正常" || fail "the scan did not report the answer"
click txtMonitor
xdotool key ctrl+End
picture "$out/after-auto-detect.png"

step "clear the monitor (CLR)"
click Command23
wait_for 5 "the monitor to hold a single blank" shows txtMonitor " "

tool_alive
echo "real binary: every step passed"
