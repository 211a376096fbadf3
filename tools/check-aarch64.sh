#!/usr/bin/env bash
# Compiles the vector layer and what is built on it without JUCE for aarch64 (NEON), with
# Debian's g++-aarch64-linux-gnu (tools/setup.sh installs it): every kernel source as its
# NEON unit, the layer's own source, the DSP units on it, and a unit that instantiates the
# generic forms of the headers. Compile only; nothing runs.
# Usage: check-aarch64.sh <work folder>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-build/aarch64-check}
cxx=aarch64-linux-gnu-g++
if ! command -v "$cxx" > /dev/null; then
    echo "$cxx is missing: run tools/setup.sh" >&2
    exit 1
fi
mkdir -p "$work/include"
ln -sfn /usr/include/xsimd "$work/include/xsimd"
flags=(-std=c++17 -O2 -Wall -Wextra -Wno-unused-parameter -Werror -ffp-contract=off -I"$root" -isystem "$work/include")

units=()
while IFS= read -r -d '' source; do
    name=$(basename "$source" .kernels.cpp)
    unit="$work/$name.neon64.cpp"
    printf '#define RUVO_SIMD_UNIT_ARCH ::xsimd::neon64\n#define RUVO_SIMD_UNIT_BASELINE 1\n#include "effects/dsp/simd/Unit.h"\n#include "%s"\n' "$source" > "$unit"
    units+=("$unit")
done < <(find "$root/effects" "$root/tests" -name '*.kernels.cpp' -print0 | sort -z)

cat > "$work/Headers.cpp" << 'UNIT'
#include "effects/dsp/StereoSvfChain.h"
#include "effects/dsp/TanhFit.h"
#include "effects/dsp/VectorMath.h"

float headerForms (float* data, int n)
{
    using F = ruvo::simd::Float<ruvo::simd::Baseline>;
    ruvo::Svf sections[3];
    ruvo::StereoSvfChain chain;
    for (auto& s : sections)
        chain.add (s);
    chain.run (data, data + n, n);
    chain.runSerial (data, nullptr, n);
    const ruvo::ScopedFlushDenormals flush;
    ruvo::copySamples (data + n, data, n);
    const F t = ruvo::tanhfit::tanh (F (data[0])) + ruvo::tanhfit::narrowTanh (F (data[1]));
    return ruvo::replaceNonFinite (data, n) + ruvo::peakMagnitude (data, n) + ruvo::mixAndPeak (data, data + n, 0.5f, 0.5f, n)
           + (float) ruvo::sumOfSquares (data, n) + ruvo::fastDbToGain (ruvo::fastGainToDb (data[2])) + ruvo::simd::firstLane (t)
           + ruvo::tanhfit::tanh (data[3]);
}
UNIT
units+=("$work/Headers.cpp" effects/dsp/simd/Dispatch.cpp effects/dsp/Dynamics.cpp effects/dsp/Filters.cpp effects/dsp/SvfChain.cpp)

status=0
for unit in "${units[@]}"; do
    if ! "$cxx" "${flags[@]}" -c "$unit" -o "$work/$(basename "$unit").o"; then
        echo "aarch64: $unit does not compile" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "aarch64: ${#units[@]} units compile"
exit "$status"
