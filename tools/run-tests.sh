#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
# CI treats warnings in Ruvo's own code as errors.
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUVO_BUILD_TESTS=ON -DRUVO_BUILD_BENCH=ON -DRUVO_WARNINGS_AS_ERRORS="$werror"
cmake --build build --parallel "$(nproc)"
# GUI tests need a display; xvfb-run provides one.
xvfb-run -a ctest --test-dir build --output-on-failure --parallel "$(nproc)"

# The Windows x64 deliverables: cross-built with MinGW-w64 and tested under Wine.
bash tools/test-windows.sh
