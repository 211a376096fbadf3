#pragma once

// The four-lane vectors of effects/dsp/simd/Quad.h, run for the tests in each instruction
// set's unit (QuadProbe.kernels.cpp).
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::test
{

// From a, b and c (four floats each), into out (eight rows of four): [a0 0 0 0]; [a0 b0 0 0];
// a lane by lane through storeLane; the low halves of a and b; their high halves; a b + c and
// c - a b, fused where the set fuses them; whether any lane of a > b holds, and of a > a. Returns
// whether the unit's four lanes fuse.
template <class A> struct QuadProbe
{
    static bool run (const float* a, const float* b, const float* c, float* out) noexcept;
};

using QuadProbeTargets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
RUVO_SIMD_EXTERN (QuadProbe, Sse2)
RUVO_SIMD_EXTERN (QuadProbe, Avx2)
RUVO_SIMD_EXTERN (QuadProbe, Avx512)

} // namespace ruvo::test
