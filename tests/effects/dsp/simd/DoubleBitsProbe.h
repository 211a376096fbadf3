#pragma once

// The vector layer's double lanes (DoubleBits.h) and the clippers' kernels on them
// (AdaaKernels.h), run for the tests on each instruction set the build has
// (DoubleBitsProbe.kernels.cpp).
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::test
{

enum class DoubleBitsOp : int
{
    // Element by element, out[i] = f (x[i], y[i]).
    lnCosh,
    atan,
    log1p,
    tanhCentredMean,
    atanAntiderivative,
    cubicAntiderivative,
    expParts,
    splitExponent,
    magnitude,
    withSignOf,
    minimum,
    // out[i] = table[(int) x[i]] (x[i] a whole number, 0..63).
    gather,
    // out[i]: the bit of lane i of laneBits (x > y), and the count of x > y and x > 0.
    laneBits,
    countIf,
    // Vector by vector: shiftInPairs (x, y).
    shiftInPairs,
    // fx[i] through floatsAsDoubles, times 3, out through storeAsFloats to fout.
    floats,
    count
};

struct DoubleBitsProbeData
{
    const double* x;
    const double* y;
    double* out;
    const float* fx;
    float* fout;
    const double* table;
    int n;
};

template <class A> struct DoubleBitsProbe
{
    static void run (DoubleBitsOp which, const DoubleBitsProbeData& d) noexcept;
    static int width() noexcept;
};

using DoubleBitsProbeTargets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
RUVO_SIMD_EXTERN (DoubleBitsProbe, Sse2)
RUVO_SIMD_EXTERN (DoubleBitsProbe, Avx2)
RUVO_SIMD_EXTERN (DoubleBitsProbe, Avx512)

} // namespace ruvo::test
