#pragma once

// Lane arrangements the kernels need and xsimd 8 does not give (or, for zip_lo and zip_hi
// on AVX, gives per 128-bit half only): a stereo frame in a pair of lanes, pairs of lanes
// moved between four-lane vectors, and two channels interleaved and split again. The one
// place outside xsimd with instructions of each set; everything here is tested on every set
// this machine runs.
#include "effects/dsp/simd/Simd.h"

namespace ruvo::simd
{

// ---- A stereo frame: lanes 0 and 1 hold its two channels, every other lane 0.

template <class A> RUVO_SIMD_INLINE Batch<A> makePair (float left, float right) noexcept
{
#if RUVO_SIMD_X86
    // (Two _mm_set_ss would move each value through an integer register to clear its upper lanes.)
    const __m128 v = _mm_setr_ps (left, right, 0.0f, 0.0f);
    if constexpr (std::is_same_v<A, Sse2>)
        return v;
    else if constexpr (std::is_same_v<A, Avx2>)
        return _mm256_zextps128_ps256 (v);
    else
        return _mm512_zextps128_ps512 (v);
#else
    return vcombine_f32 (vset_lane_f32 (right, vdup_n_f32 (left), 1), vdup_n_f32 (0.0f));
#endif
}

// The pair *left, *right, from memory.
template <class A> RUVO_SIMD_INLINE Batch<A> loadPair (const float* left, const float* right) noexcept
{
#if RUVO_SIMD_X86
    // (Unlike makePair on loaded values, this tells the compiler the loads clear the upper lanes.)
    const __m128 v = _mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right));
    if constexpr (std::is_same_v<A, Sse2>)
        return v;
    else if constexpr (std::is_same_v<A, Avx2>)
        return _mm256_zextps128_ps256 (v);
    else
        return _mm512_zextps128_ps512 (v);
#else
    return vcombine_f32 (vld1_lane_f32 (right, vld1_dup_f32 (left), 1), vdup_n_f32 (0.0f));
#endif
}

// The pair at p[0], p[1].
template <class A> RUVO_SIMD_INLINE Batch<A> loadPair (const float* p) noexcept
{
#if RUVO_SIMD_X86
    const __m128 v = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p)));
    if constexpr (std::is_same_v<A, Sse2>)
        return v;
    else if constexpr (std::is_same_v<A, Avx2>)
        return _mm256_zextps128_ps256 (v);
    else
        return _mm512_zextps128_ps512 (v);
#else
    return vcombine_f32 (vld1_f32 (p), vdup_n_f32 (0.0f));
#endif
}

// Lanes 0 and 1 to p[0], p[1].
template <class A> RUVO_SIMD_INLINE void storePair (float* p, const Batch<A>& v) noexcept
{
#if RUVO_SIMD_X86
    __m128 low;
    if constexpr (std::is_same_v<A, Sse2>)
        low = v;
    else if constexpr (std::is_same_v<A, Avx2>)
        low = _mm256_castps256_ps128 (v);
    else
        low = _mm512_castps512_ps128 (v);
    _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (low));
#else
    vst1_f32 (p, vget_low_f32 (v));
#endif
}

// Lane 0.
template <class A> RUVO_SIMD_INLINE float firstLane (const Batch<A>& v) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return _mm_cvtss_f32 (v);
    else if constexpr (std::is_same_v<A, Avx2>)
        return _mm256_cvtss_f32 (v);
    else
        return _mm512_cvtss_f32 (v);
#else
    return vgetq_lane_f32 (v, 0);
#endif
}

// The two lanes of every pair swapped: [a1 a0 a3 a2 ...].
template <class A> RUVO_SIMD_INLINE Batch<A> swapInPairs (const Batch<A>& a) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return _mm_shuffle_ps (a, a, _MM_SHUFFLE (2, 3, 0, 1));
    else if constexpr (std::is_same_v<A, Avx2>)
        return _mm256_permute_ps (a, _MM_SHUFFLE (2, 3, 0, 1));
    else
        return _mm512_permute_ps (a, _MM_SHUFFLE (2, 3, 0, 1));
#else
    return vrev64q_f32 (a);
#endif
}

// ---- Reductions.

// The largest lane, for lanes that hold no NaN.
RUVO_SIMD_INLINE float reduceMax (float x) noexcept { return x; }
template <class A> RUVO_SIMD_INLINE float reduceMax (const Batch<A>& x) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
    {
        const __m128 half = _mm_max_ps (x, _mm_movehl_ps (x, x));
        return _mm_cvtss_f32 (_mm_max_ss (half, _mm_shuffle_ps (half, half, _MM_SHUFFLE (1, 1, 1, 1))));
    }
    else
#endif
    {
        alignas (Batch<A>::arch_type::alignment()) float lanes[Batch<A>::size];
        x.store_aligned (lanes);
        float m = lanes[0];
        for (std::size_t i = 1; i < Batch<A>::size; ++i)
            m = max (m, lanes[i]);
        return m;
    }
}

// ---- Four-lane vectors as two pairs (two frames, or two sections of both channels).

template <class A> constexpr bool hasFourLanes = ! isScalar<A> && width<A> == 4;

// [a0 a1 b0 b1]
template <class A> RUVO_SIMD_INLINE Batch<A> lowPairs (const Batch<A>& a, const Batch<A>& b) noexcept
{
    static_assert (hasFourLanes<A>);
#if RUVO_SIMD_X86
    return _mm_movelh_ps (a, b);
#else
    return vcombine_f32 (vget_low_f32 (a), vget_low_f32 (b));
#endif
}

// [a2 a3 b2 b3]
template <class A> RUVO_SIMD_INLINE Batch<A> highPairs (const Batch<A>& a, const Batch<A>& b) noexcept
{
    static_assert (hasFourLanes<A>);
#if RUVO_SIMD_X86
    return _mm_movehl_ps (b, a);
#else
    return vcombine_f32 (vget_high_f32 (a), vget_high_f32 (b));
#endif
}

// [a2 a3 b0 b1]: the high pair of a, then the low pair of b.
template <class A> RUVO_SIMD_INLINE Batch<A> crossPairs (const Batch<A>& a, const Batch<A>& b) noexcept
{
    static_assert (hasFourLanes<A>);
#if RUVO_SIMD_X86
    return _mm_shuffle_ps (a, b, _MM_SHUFFLE (1, 0, 3, 2));
#else
    return vextq_f32 (a, b, 2);
#endif
}

// Lane i of a four-lane vector.
template <int i, class A> RUVO_SIMD_INLINE float lane (const Batch<A>& v) noexcept
{
    static_assert (hasFourLanes<A> && i >= 0 && i < 4);
#if RUVO_SIMD_X86
    return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (i, i, i, i)));
#else
    return vgetq_lane_f32 (v, i);
#endif
}

// Lane i in every lane.
template <int i, class A> RUVO_SIMD_INLINE Batch<A> broadcastLane (const Batch<A>& v) noexcept
{
    static_assert (hasFourLanes<A> && i >= 0 && i < 4);
#if RUVO_SIMD_X86
    return _mm_shuffle_ps (v, v, _MM_SHUFFLE (i, i, i, i));
#else
    return vdupq_laneq_f32 (v, i);
#endif
}

// ---- Two channels interleaved (a0 b0 a1 b1 ...) in two vectors, and split again.

template <class A> struct Interleaved
{
    Batch<A> low, high;
};

template <class A> RUVO_SIMD_INLINE Interleaved<A> interleave (const Batch<A>& a, const Batch<A>& b) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return { _mm_unpacklo_ps (a, b), _mm_unpackhi_ps (a, b) };
    else if constexpr (std::is_same_v<A, Avx2>)
    {
        // Per 128-bit half, then the halves put in order.
        const __m256 lo = _mm256_unpacklo_ps (a, b), hi = _mm256_unpackhi_ps (a, b);
        return { _mm256_permute2f128_ps (lo, hi, 0x20), _mm256_permute2f128_ps (lo, hi, 0x31) };
    }
    else
    {
        const __m512i low = _mm512_setr_epi32 (0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i high = _mm512_setr_epi32 (8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        return { _mm512_permutex2var_ps (a, low, b), _mm512_permutex2var_ps (a, high, b) };
    }
#else
    return { vzip1q_f32 (a, b), vzip2q_f32 (a, b) };
#endif
}

// The even lanes of low, high (a) and the odd ones (b).
template <class A> RUVO_SIMD_INLINE void deinterleave (const Batch<A>& low, const Batch<A>& high, Batch<A>& a, Batch<A>& b) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
    {
        a = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
        b = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
    }
    else if constexpr (std::is_same_v<A, Avx2>)
    {
        // Per 128-bit half, then the 64-bit quarters put in order.
        const __m256 even = _mm256_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
        const __m256 odd = _mm256_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
        a = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (even), _MM_SHUFFLE (3, 1, 2, 0)));
        b = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (odd), _MM_SHUFFLE (3, 1, 2, 0)));
    }
    else
    {
        const __m512i even = _mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i odd = _mm512_setr_epi32 (1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        a = _mm512_permutex2var_ps (low, even, high);
        b = _mm512_permutex2var_ps (low, odd, high);
    }
#else
    a = vuzp1q_f32 (low, high);
    b = vuzp2q_f32 (low, high);
#endif
}

// ---- Doubles.

// A vector's lanes as doubles: the low half, then the high half.
template <class A> struct Widened
{
    xsimd::batch<double, A> low, high;
};

template <class A> RUVO_SIMD_INLINE Widened<A> widen (const Batch<A>& x) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return { _mm_cvtps_pd (x), _mm_cvtps_pd (_mm_movehl_ps (x, x)) };
    else if constexpr (std::is_same_v<A, Avx2>)
        return { _mm256_cvtps_pd (_mm256_castps256_ps128 (x)), _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)) };
    else
        return { _mm512_cvtps_pd (_mm512_castps512_ps256 (x)),
                 _mm512_cvtps_pd (_mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (x), 1))) };
#else
    return { vcvt_f64_f32 (vget_low_f32 (x)), vcvt_high_f64_f32 (x) };
#endif
}

// The batch<double, A>::size floats at p, as doubles.
template <class A> RUVO_SIMD_INLINE xsimd::batch<double, A> loadAsDoubles (const float* p) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))));
    else if constexpr (std::is_same_v<A, Avx2>)
        return _mm256_cvtps_pd (_mm_loadu_ps (p));
    else
        return _mm512_cvtps_pd (_mm256_loadu_ps (p));
#else
    return vcvt_f64_f32 (vld1_f32 (p));
#endif
}

} // namespace ruvo::simd
