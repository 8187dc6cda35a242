#!/usr/bin/env bash
# Starts the tool. (Wiring to the simulated module comes with the start-up work.)
set -euo pipefail
build=${1:-build}
if [[ ! -x "$build/src/app/qx71tool" ]]; then
    echo "qx71tool is not built yet; nothing to run."
    exit 0
fi
exec "$build/src/app/qx71tool"
