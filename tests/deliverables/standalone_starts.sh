#!/usr/bin/env bash
# The standalone program starts, opens its window and keeps running until it is told to quit.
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
