#!/usr/bin/env bash
# The standalone program starts, opens its window and keeps running until it is told to quit;
# without a display it says so and ends.
# It links no JACK library (it opens libjack itself when it looks for JACK devices), so it
# starts where JACK is not installed.
set -u
app="$1"
if readelf -d "$app" | grep -q 'NEEDED.*libjack'; then
    echo "the standalone program links libjack"
    exit 1
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" "$app" >/dev/null 2>&1 &
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "standalone exited early with status $?"
    exit 1
fi
kill "$pid"
wait "$pid" 2>/dev/null
echo "standalone ran"

# Without a display it says so and ends with status 1, instead of crashing. With DISPLAY unset,
# the window system falls back to display :0, which another test's private X server may hold at
# this moment; so that case runs only while :0 is free, and a display that cannot exist always.
check_no_display () {
    message=$("$@" HOME="$home" timeout 20 "$app" 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne 1 ] || ! grep -q "no display" <<< "$message"; then
        echo "without a display ($*) the standalone ended with status $status: $message"
        exit 1
    fi
}
check_no_display env DISPLAY=:65431
if [ ! -e /tmp/.X11-unix/X0 ] && [ ! -e /tmp/.X0-lock ]; then
    check_no_display env -u DISPLAY
fi
echo "standalone without a display said so"
