#!/usr/bin/env bash
# Runs the editor suite (every test in tests/editor) in many processes at once under one X
# server, in waves, as a loaded desktop or a parallel test run does: windows of the other
# processes take the focus and vanish all the time. Fails when any process fails or dies.
#   tools/stress-editor.sh <ruvo_tests> [waves] [processes per wave]
# Run it under a display of its own (xvfb-run -a).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=$1
waves=${2:-3}
perWave=${3:-15}
# The editor suites' names, from their sources, so that a new suite is stressed too.
filter=$(grep -hoE '^TEST(_F|_P)? \(([A-Za-z0-9_]+),' tests/editor/*.cpp | sed -E 's/^TEST(_F|_P)? \(([A-Za-z0-9_]+),/\2.*/' | sort -u | paste -sd: -)
[ -n "$filter" ]

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=0
for wave in $(seq 1 "$waves"); do
    pids=()
    for i in $(seq 1 "$perWave"); do
        "$tests" --gtest_filter="$filter" > "$logs/$wave-$i.log" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        status=0
        wait "${pids[$i]}" || status=$?
        if [ "$status" -ne 0 ]; then
            failed=$((failed + 1))
            echo "editor suite, wave $wave, process $((i + 1)): exit status $status" >&2
            tail -n 30 "$logs/$wave-$((i + 1)).log" >&2
        fi
    done
done
echo "== editor stress: $((waves * perWave)) processes in $waves waves, $failed failed"
[ "$failed" -eq 0 ]
