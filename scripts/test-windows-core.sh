#!/usr/bin/env bash
# `make test-windows-core`: runs the unit tests of the Windows cross build under wine. The wine
# prefix lives in the build tree (never the user's ~/.wine); its first start creates it.
set -euo pipefail
build=${1:-build-windows}
jobs=${2:-$(nproc)}
export WINEPREFIX
WINEPREFIX="$(cd "$build" && pwd)/wine-prefix"
export WINEDEBUG=-all
cleanup() { wineserver -k 2>/dev/null || true; }
trap cleanup EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "Creating the wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
fi
# One program first, alone: it starts the wine server and its services, which the tests then share
# (tests that start them in parallel can hang at exit).
wine cmd /c exit >/dev/null 2>&1
cd "$build"
ctest --output-on-failure -j "$jobs" -L unit --timeout 120
