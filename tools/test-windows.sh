#!/usr/bin/env bash
# Cross-builds the Windows deliverables and their test hosts (tools/build-windows.sh) and runs
# the Windows tests under Wine, after the Linux build in build/ wrote the state that the
# Windows VST3 must load.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build-windows

bash tools/build-windows.sh

# The Linux VST3's state, written by the Linux suite's own host.
if [ ! -x build/tests/ruvo_tests ]; then
    echo "test-windows.sh: build the Linux suite into build/ first (tools/run-tests.sh does)" >&2
    exit 1
fi
linuxState=$out/linux-vst3-state.bin
rm -f "$linuxState"
RUVO_VST3_STATE_OUT="$linuxState" build/tests/ruvo_tests --gtest_filter='Vst3Host.SavesAStateForOtherPlatforms' >/dev/null
test -s "$linuxState"

# A Wine prefix of the build's own, made once.
export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    xvfb-run -a wineboot --init >/dev/null 2>&1
    wineserver --wait
fi

# Wine's drive Z: is the root folder. (winepath would start a Wine session without the display.)
windowsPath() { local p=${1//\//\\}; echo "Z:$p"; }
RUVO_WINDOWS_BUILD=$(windowsPath "$out")
RUVO_LINUX_VST3_STATE=$(windowsPath "$linuxState")
export RUVO_WINDOWS_BUILD RUVO_LINUX_VST3_STATE
# One X server for the whole run: Wine's desktop process comes up (and stays up) before the
# tests make their first window.
xvfb-run -a bash -c '
    wineserver -p 10
    wine cmd /c exit >/dev/null 2>&1
    status=0
    wine "$0" "$@" || status=$?
    wineserver -k >/dev/null 2>&1 || true
    exit $status' "$out/cmake/tests/windows/ruvo_windows_tests.exe" "$@"
