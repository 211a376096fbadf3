#!/usr/bin/env bash
# The standalone program starts, opens its window and keeps running until it is told to quit.
set -u
app="$1"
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
