#pragma once

// StereoTanhAdaa's block (the tanh saturation with its first-order antiderivative, both
// channels), built for SSE2, AVX2 and AVX-512F and chosen at run time
// (effects/dsp/simd/Kernel.h).
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::stereoadaa
{

// Per channel: the last input (in double, and as the float it was), the antiderivative there.
struct State
{
    double x[2], F[2];
    float prev[2];
};

// ln cosh's tables (adaa::lnCoshTable): per step, the weight and ln((1 + E) / 2).
struct Tables
{
    const double* weight;
    const double* logHalfSum;
};

// x = process (gainIn * x) * gainOut over n frames of left and right, in place; the same bits
// as StereoTanhAdaa::process frame by frame.
template <class A> struct Block
{
    static void run (State& state, const Tables& tables, float* left, float* right, int n, float gainIn, float gainOut) noexcept;
};

using BlockTargets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
RUVO_SIMD_EXTERN (Block, Sse2)
RUVO_SIMD_EXTERN (Block, Avx2)
RUVO_SIMD_EXTERN (Block, Avx512)
RUVO_SIMD_EXTERN (Block, Scalar)

} // namespace ruvo::stereoadaa
