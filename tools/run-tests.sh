#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite: plainly (build/),
# under AddressSanitizer and UndefinedBehaviorSanitizer with the fuzz harnesses (build-asan/),
# and under ThreadSanitizer (build-tsan/). Any failure fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
# CI treats warnings in Ruvo's own code as errors (in the plain GCC build, which ships).
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs="$(nproc)"
fuzz_seconds="${RUVO_FUZZ_SECONDS:-60}"
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUVO_BUILD_TESTS=ON -DRUVO_BUILD_BENCH=ON \
    -DRUVO_WARNINGS_AS_ERRORS="$werror" "${launcher[@]}"
cmake --build build --parallel "$jobs"
# GUI tests need a display; xvfb-run provides one, kept from resetting whenever its last client
# leaves, so that a test connecting in that moment never meets a server starting over.
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
"${xvfb[@]}" ctest --test-dir build --output-on-failure --parallel "$jobs"
# The editor suite in 45 processes at once under one X server: none may fail or die.
"${xvfb[@]}" tools/stress-editor.sh build/tests/ruvo_tests 3 15

# Sanitized trees: clang at -O1 with line tables, so reports name their source lines.
configure_sanitized() {
    cmake -S . -B "build-$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" \
        -DRUVO_SANITIZE="$2" -DRUVO_BUILD_TESTS=ON -DRUVO_BUILD_BENCH=OFF "${launcher[@]}"
}

# Each sanitized suite runs with half the machine, both at once.
half=$(((jobs + 1) / 2))
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp"

run_asan() {
    configure_sanitized asan address
    cmake --build build-asan --parallel "$half"
    "${xvfb[@]}" ctest --test-dir build-asan --output-on-failure --parallel "$half"

    # Fuzzing: fresh seeds from this build and the regression corpus kept in the tree; what
    # the run adds goes to a working corpus that starts empty each time, so runs stay alike.
    local seeds=build-asan/fuzz-seeds
    rm -rf "$seeds" build-asan/fuzz-artifacts build-asan/fuzz-work
    mkdir -p build-asan/fuzz-artifacts
    build-asan/fuzz/ruvo_fuzz_seeds "$seeds/state" "$seeds/preset" "$seeds/vst3state"
    local pids=()
    for road in state preset vst3state; do
        mkdir -p "build-asan/fuzz-work/$road"
        build-asan/fuzz/ruvo_fuzz_$road -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 -max_len=262144 \
            -print_final_stats=1 -artifact_prefix="build-asan/fuzz-artifacts/$road-" \
            "build-asan/fuzz-work/$road" "$seeds/$road" "fuzz/corpus/$road" > "build-asan/fuzz-$road.log" 2>&1 &
        pids+=($!)
    done
    local failed=0
    for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then
            failed=1
        fi
    done
    for road in state preset vst3state; do
        echo "== fuzz $road: $(grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "build-asan/fuzz-$road.log" | tail -n 1)"
    done
    if [ "$failed" -ne 0 ]; then
        tail -n 60 build-asan/fuzz-*.log
        echo "Fuzzing found a failing input: see build-asan/fuzz-artifacts/" >&2
        return 1
    fi
}

run_tsan() {
    configure_sanitized tsan thread
    cmake --build build-tsan --parallel "$half"
    "${xvfb[@]}" ctest --test-dir build-tsan --output-on-failure --parallel "$half"
}

# The full output of each goes to its build folder's run.log.
mkdir -p build-asan build-tsan
run_asan > build-asan/run.log 2>&1 &
asan_pid=$!
run_tsan > build-tsan/run.log 2>&1 &
tsan_pid=$!

status=0
wait "$asan_pid" || { echo "AddressSanitizer/UndefinedBehaviorSanitizer build, suite or fuzzing failed:" >&2; tail -n 80 build-asan/run.log >&2; status=1; }
wait "$tsan_pid" || { echo "ThreadSanitizer build or suite failed:" >&2; tail -n 80 build-tsan/run.log >&2; status=1; }
for tree in asan tsan; do
    grep -hE "tests passed|^== fuzz" "build-$tree/run.log" | sed "s/^/build-$tree: /" || true
done

# The Windows x64 deliverables: cross-built with MinGW-w64 and tested under Wine.
bash tools/test-windows.sh || { echo "Windows build or tests failed" >&2; status=1; }
exit "$status"
