#!/usr/bin/env bash
# `make run`: starts the simulated module on a pseudo-terminal, maps its device to COM1 in a
# settings profile kept under the build directory (never the user's own settings), and starts the
# tool against that profile. The simulator stops when the tool exits.
set -euo pipefail
build=${1:-build}
tool="$build/src/app/qx71tool"
sim="$build/sim/qx71sim"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: run it under a virtual one with 'xvfb-run -a make run'."
    exit 1
fi
for bin in "$tool" "$sim"; do
    [[ -x "$bin" ]] || { echo "$bin is missing: the build did not produce it." >&2; exit 1; }
done

profile="$(cd "$build" && pwd)/run-profile"
mkdir -p "$profile"
simlog="$profile/qx71sim.log"
fifo="$profile/sim.out"
rm -f "$fifo"
mkfifo "$fifo"

"$sim" --verbose >"$fifo" 2>"$simlog" &
sim_pid=$!
cleanup() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    rm -f "$fifo"
}
trap cleanup EXIT INT TERM

exec 3<"$fifo"
if ! read -r -t 10 device <&3; then
    echo "The simulator did not report its device; see $simlog" >&2
    exit 1
fi
# Keep draining the simulator's standard output so it never blocks on a full pipe.
cat <&3 >/dev/null &

# The tool names its settings file after its own base name.
cat >"$profile/qx71tool.ini" <<INI
[Config]
ComPort=1

[Ports]
COM1=$device
INI

echo "Simulated QX71 on $device, mapped to COM1 (settings: $profile/qx71tool.ini, traffic: $simlog)"
XDG_CONFIG_HOME="$profile" "$tool"
