#pragma once

// The vector layer's operations and the generic forms built on it, run for the tests on each
// instruction set the build has (LayerProbe.kernels.cpp) and at width one.
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::test
{

enum class Probe : int
{
    // Element by element: out[i] = f (x[i]) or f (x[i], y[i]).
    fastlogLog2,
    fastlogExp2,
    fastgainLog2,
    fastgainExp2,
    fastlogDecibels,
    fastgainDecibels,
    tanh,
    narrowTanh,
    reciprocalEstimate,
    max,
    min,
    select,
    keepWhere,
    maskBits,
    bits,
    truncate,
    modFloor,
    modSin,
    modExp2,
    modTanh,
    // Block operations over n samples.
    peakMagnitude,
    replaceNonFinite,
    mixAndPeak,
    mixWetOnly,
    sumOfSquares,
    copy,
    // Lane arrangements (not at width one): vector by vector.
    interleave,
    deinterleave,
    swapInPairs,
    pairs,
    widen,
    fourLanes,
    count
};

struct ProbeData
{
    const float* x;
    const float* y;
    float* out;
    float* out2;
    double* sum;
    int n;
};

template <class A> struct LayerProbe
{
    static void run (Probe which, const ProbeData& d) noexcept;
    static int width() noexcept;
};

// The level of the form that runs.
template <class A> struct LevelProbe
{
    static int run() noexcept;
};

using ProbeTargets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
RUVO_SIMD_EXTERN (LayerProbe, Sse2)
RUVO_SIMD_EXTERN (LayerProbe, Avx2)
RUVO_SIMD_EXTERN (LayerProbe, Avx512)
RUVO_SIMD_EXTERN (LayerProbe, Scalar)
RUVO_SIMD_EXTERN (LevelProbe, Sse2)
RUVO_SIMD_EXTERN (LevelProbe, Avx2)
RUVO_SIMD_EXTERN (LevelProbe, Avx512)

} // namespace ruvo::test
