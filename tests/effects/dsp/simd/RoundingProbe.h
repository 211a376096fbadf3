#pragma once

// simd::roundToInt (effects/dsp/simd/Rounding.h) over a block, built for the tests on each
// instruction set (RoundingProbe.kernels.cpp) and at width one.
#include "effects/dsp/simd/Kernel.h"

#include <cstdint>

namespace ruvo::test
{

// out[i] = roundToInt (x[i]) for i < n, n a multiple of the widest set's width.
template <class A> struct RoundingProbe
{
    static void run (const float* x, int32_t* out, int n) noexcept;
};

using RoundingProbeTargets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
RUVO_SIMD_EXTERN (RoundingProbe, Sse2)
RUVO_SIMD_EXTERN (RoundingProbe, Avx2)
RUVO_SIMD_EXTERN (RoundingProbe, Avx512)
RUVO_SIMD_EXTERN (RoundingProbe, Scalar)

} // namespace ruvo::test
