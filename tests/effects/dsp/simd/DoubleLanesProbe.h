#pragma once

// The double-lane operations (effects/dsp/simd/DoubleLanes.h), run for the tests on each
// instruction set the build has (DoubleLanesProbe.kernels.cpp) and at width one.
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::test
{

// Over n values (a whole number of vectors), vector by vector of a and b:
// back = oneBack (a, b), narrowed = storeAsFloats (b), words = storeLowWords (b),
// smaller = min (a, b), magnitude = abs (b), chosen = select (a > b, a, b), all = whether
// a > b held in every lane of each vector, and conditions = the lanes' a > b.
struct DoubleProbeData
{
    const double* a;
    const double* b;
    double *back, *smaller, *magnitude, *chosen;
    float* narrowed;
    int32_t* words;
    bool* all;
    bool* conditions;
    int n;
};

template <class A> struct DoubleLanesProbe
{
    static int run (const DoubleProbeData& d) noexcept;
};

using DoubleLanesProbeTargets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
RUVO_SIMD_EXTERN (DoubleLanesProbe, Sse2)
RUVO_SIMD_EXTERN (DoubleLanesProbe, Avx2)
RUVO_SIMD_EXTERN (DoubleLanesProbe, Avx512)
RUVO_SIMD_EXTERN (DoubleLanesProbe, Scalar)

} // namespace ruvo::test
