#pragma once

// simd::fma on each instruction set that has it (FusedProbe.kernels.cpp).
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::test
{

// out[i] = a[i] * b[i] + c[i] rounded once, for n a multiple of the width; false (and nothing
// written) where the set has no fused multiply-add.
template <class A> struct FusedProbe
{
    static bool run (const float* a, const float* b, const float* c, float* out, int n) noexcept;
};

using FusedProbeTargets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
RUVO_SIMD_EXTERN (FusedProbe, Sse2)
RUVO_SIMD_EXTERN (FusedProbe, Avx2)
RUVO_SIMD_EXTERN (FusedProbe, Avx512)

} // namespace ruvo::test
