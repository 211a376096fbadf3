#pragma once

// a * b + c rounded once, on the instruction sets that have the instruction: xsimd 8 fuses on
// AVX2 with FMA and on NEON, but on AVX-512F it falls back to a product and a sum (and on SSE2
// there is no such instruction).
#include "effects/dsp/simd/Simd.h"

namespace ruvo::simd
{

template <class A> constexpr bool hasFusedMultiplyAdd = ! isScalar<A> && ! std::is_same_v<A, Sse2>;

template <class A>
RUVO_SIMD_INLINE Batch<A> multiplyAddOnce (const Batch<A>& a, const Batch<A>& b, const Batch<A>& c) noexcept
{
    static_assert (hasFusedMultiplyAdd<A>, "SSE2 has no fused multiply-add");
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Avx512>)
        return _mm512_fmadd_ps (a, b, c);
    else
#endif
        return xsimd::fma (a, b, c);
}

} // namespace ruvo::simd
