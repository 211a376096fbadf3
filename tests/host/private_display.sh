#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, which picks a free display number itself), for
# tests that would disturb other clients of a shared server: taking the focus from every
# window, covering them with windows of their own.
#   tests/host/private_display.sh <command> [arguments...]
set -euo pipefail

dir=$(mktemp -d)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3> "$dir/display" 2> "$dir/xvfb.log" &
xvfb=$!
if ! read -r number < "$dir/display"; then
    cat "$dir/xvfb.log" >&2
    exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
