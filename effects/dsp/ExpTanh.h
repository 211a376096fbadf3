#pragma once

// tanh through one exponential, over a block: the distortion's tanh for the characters whose
// curve follows the anti-aliased stage. Built for SSE2, AVX2 and AVX-512F and chosen at run
// time (effects/dsp/simd/Kernel.h); every form gives the same bits, the scalar one included.
#include "effects/dsp/simd/Kernel.h"

namespace ruvo::exptanh
{

// out[i] = tanh (in[i]) for i < n, within 3e-7 of it, exactly +-1 beyond |x| = 10; out may be in.
template <class A> struct Block
{
    static void run (const float* in, float* out, int n) noexcept;
};

using BlockTargets = simd::Targets<simd::Sse2, simd::Avx2, simd::Avx512>;
RUVO_SIMD_EXTERN (Block, Sse2)
RUVO_SIMD_EXTERN (Block, Avx2)
RUVO_SIMD_EXTERN (Block, Avx512)
RUVO_SIMD_EXTERN (Block, Scalar)

// The best form for this processor.
inline void block (const float* in, float* out, int n) noexcept { simd::Dispatch<Block, BlockTargets>::run (in, out, n); }

} // namespace ruvo::exptanh
