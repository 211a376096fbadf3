#pragma once

// Four-lane vectors in a unit built for any instruction set, for code with a fixed layout of
// four lanes (a stereo pair, a bank of four voices) that a kernel builds once per instruction
// set for the sake of its fused multiply-adds.
//
// Quad<A> is the four-lane instruction set of a unit built for A: SSE2 itself in the baseline's
// unit, NEON on aarch64, and in the AVX2 and AVX-512 units a set of their own (SSE4.2's
// operations, with the unit's FMA), so that every function instantiated there names the unit
// (a weak copy shared with the baseline's unit could hand AVX code to the whole program).
// fusedMultiplyAdd rounds once where the unit has FMA; elsewhere a kernel writes a * b + c.
#include "effects/dsp/simd/Simd.h"

namespace ruvo::simd
{

#if RUVO_SIMD_X86
// The four lanes of a unit built for Unit (AVX2 with FMA, or AVX-512F).
template <class Unit> struct QuadOf : xsimd::sse4_2
{
    static constexpr bool supported() noexcept { return XSIMD_WITH_SSE4_2; }
    static constexpr bool available() noexcept { return true; }
    static constexpr const char* name() noexcept { return Unit::name(); }
};
#endif

namespace detail
{
    template <class A> struct QuadArch
    {
        using type = A;
    };
#if RUVO_SIMD_X86
    template <> struct QuadArch<Avx2>
    {
        using type = QuadOf<Avx2>;
    };
    template <> struct QuadArch<Avx512>
    {
        using type = QuadOf<Avx512>;
    };
#endif
} // namespace detail

template <class A> using Quad = typename detail::QuadArch<A>::type;

// Whether a four-lane set fuses multiply-adds.
template <class Q> constexpr bool quadFuses = false;
#if RUVO_SIMD_X86
template <class Unit> constexpr bool quadFuses<QuadOf<Unit>> = true;
#endif

} // namespace ruvo::simd

#if RUVO_SIMD_X86 && XSIMD_WITH_SSE4_2
namespace xsimd::types
{
// A QuadOf holds SSE registers.
template <class T, class Unit> struct simd_register<T, ::ruvo::simd::QuadOf<Unit>> : simd_register<T, sse4_2>
{
    using register_type = typename simd_register<T, sse4_2>::register_type;
    simd_register (register_type reg) noexcept : simd_register<T, sse4_2> { reg } {}
    simd_register() = default;
};
template <class T, class Unit> struct has_simd_register<T, ::ruvo::simd::QuadOf<Unit>> : has_simd_register<T, sse4_2>
{
};
} // namespace xsimd::types
#endif

namespace ruvo::simd
{

// a * b + c, and c - a * b, rounded once (four-lane sets that fuse, and width one).
RUVO_SIMD_INLINE float fusedMultiplyAdd (float a, float b, float c) noexcept { return std::fma (a, b, c); }
RUVO_SIMD_INLINE float fusedNegatedMultiplyAdd (float a, float b, float c) noexcept { return std::fma (-a, b, c); }
template <class Q> RUVO_SIMD_INLINE Batch<Q> fusedMultiplyAdd (const Batch<Q>& a, const Batch<Q>& b, const Batch<Q>& c) noexcept
{
    static_assert (quadFuses<Q>, "a four-lane set with FMA");
#if RUVO_SIMD_X86 && defined(__FMA__)
    return _mm_fmadd_ps (a, b, c);
#else
    return a * b + c;
#endif
}
template <class Q> RUVO_SIMD_INLINE Batch<Q> fusedNegatedMultiplyAdd (const Batch<Q>& a, const Batch<Q>& b, const Batch<Q>& c) noexcept
{
    static_assert (quadFuses<Q>, "a four-lane set with FMA");
#if RUVO_SIMD_X86 && defined(__FMA__)
    return _mm_fnmadd_ps (a, b, c);
#else
    return c - a * b;
#endif
}

// [*p 0 0 0]
template <class Q> RUVO_SIMD_INLINE Batch<Q> loadFirst (const float* p) noexcept
{
    static_assert (width<Q> == 4 && ! isScalar<Q>);
#if RUVO_SIMD_X86
    return _mm_load_ss (p);
#else
    return vsetq_lane_f32 (*p, vdupq_n_f32 (0.0f), 0);
#endif
}

// [*left *right 0 0]
template <class Q> RUVO_SIMD_INLINE Batch<Q> loadFirstTwo (const float* left, const float* right) noexcept
{
    static_assert (width<Q> == 4 && ! isScalar<Q>);
#if RUVO_SIMD_X86
    return _mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right));
#else
    return vcombine_f32 (vld1_lane_f32 (right, vld1_dup_f32 (left), 1), vdup_n_f32 (0.0f));
#endif
}

// Lane i of v to *p.
template <int i, class Q> RUVO_SIMD_INLINE void storeLane (float* p, const Batch<Q>& v) noexcept
{
    static_assert (width<Q> == 4 && ! isScalar<Q> && i >= 0 && i < 4);
#if RUVO_SIMD_X86
    if constexpr (i == 0)
        _mm_store_ss (p, v);
    else
        _mm_store_ss (p, _mm_shuffle_ps (v, v, _MM_SHUFFLE (i, i, i, i)));
#else
    vst1q_lane_f32 (p, v, i);
#endif
}

// [a0 a1 b0 b1] and [a2 a3 b2 b3].
template <class Q> RUVO_SIMD_INLINE Batch<Q> lowHalves (const Batch<Q>& a, const Batch<Q>& b) noexcept
{
    static_assert (width<Q> == 4 && ! isScalar<Q>);
#if RUVO_SIMD_X86
    return _mm_movelh_ps (a, b);
#else
    return vcombine_f32 (vget_low_f32 (a), vget_low_f32 (b));
#endif
}
template <class Q> RUVO_SIMD_INLINE Batch<Q> highHalves (const Batch<Q>& a, const Batch<Q>& b) noexcept
{
    static_assert (width<Q> == 4 && ! isScalar<Q>);
#if RUVO_SIMD_X86
    return _mm_movehl_ps (b, a);
#else
    return vcombine_f32 (vget_high_f32 (a), vget_high_f32 (b));
#endif
}

// Whether any lane of m holds.
RUVO_SIMD_INLINE bool anyLane (bool m) noexcept { return m; }
template <class Q> RUVO_SIMD_INLINE bool anyLane (const MaskBatch<Q>& m) noexcept { return xsimd::any (m); }

} // namespace ruvo::simd
