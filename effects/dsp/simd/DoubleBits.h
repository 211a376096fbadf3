#pragma once

// Double lanes for kernels that work in double precision (the clippers' antiderivatives), beside
// DoubleLanes.h: their bits as 64-bit integer lanes, lane masks as bits, table look-ups by the
// low word of each lane, and the arrangements of two-lane groups (a channel's pair of samples)
// that xsimd 8 does not give. Everything here is tested on every instruction set this machine
// runs.
#include "effects/dsp/simd/DoubleLanes.h"

namespace ruvo::simd
{

template <class A> using DoubleBits = xsimd::batch<int64_t, A>;
template <class A> using DoubleMask = xsimd::batch_bool<double, A>;

template <class A> constexpr int doubleWidth = (int) Double<A>::size;

// ---- Bits.

template <class A> RUVO_SIMD_INLINE DoubleBits<A> bitsOf (const Double<A>& x) noexcept { return xsimd::bitwise_cast<DoubleBits<A>> (x); }
template <class A> RUVO_SIMD_INLINE Double<A> doublesFromBits (const DoubleBits<A>& bits) noexcept
{
    return xsimd::bitwise_cast<Double<A>> (bits);
}
template <class A> RUVO_SIMD_INLINE Double<A> doublesFromBits (int64_t bits) noexcept { return doublesFromBits<A> (DoubleBits<A> (bits)); }

template <int n, class A> RUVO_SIMD_INLINE DoubleBits<A> shiftRightLogical (const DoubleBits<A>& x) noexcept
{
    return xsimd::bitwise_cast<DoubleBits<A>> (xsimd::bitwise_cast<xsimd::batch<uint64_t, A>> (x) >> n);
}
template <int n, class A> RUVO_SIMD_INLINE DoubleBits<A> shiftLeft (const DoubleBits<A>& x) noexcept { return x << n; }

// The magnitude of a with the sign of s (|x| and the smaller of two: DoubleLanes.h).
template <class A> RUVO_SIMD_INLINE Double<A> withSignOf (const Double<A>& a, const Double<A>& s) noexcept
{
    return (a & doublesFromBits<A> (INT64_C (0x7fffffffffffffff))) | (s & doublesFromBits<A> (INT64_MIN));
}

// ---- Masks.

// Bit i set where lane i of the mask holds.
template <class A> RUVO_SIMD_INLINE int laneBits (const DoubleMask<A>& m) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return _mm_movemask_pd (m);
    else if constexpr (std::is_same_v<A, Avx2>)
        return _mm256_movemask_pd (m);
    else
        return (int) (__mmask8) m;
#else
    const uint64x2_t bits = m;
    return (int) (vgetq_lane_u64 (bits, 0) & 1) | (int) (vgetq_lane_u64 (bits, 1) & 2);
#endif
}

// count + 1 where the mask holds.
template <class A> RUVO_SIMD_INLINE DoubleBits<A> countIf (const DoubleBits<A>& count, const DoubleMask<A>& m) noexcept
{
    if constexpr (maskIsVector<A>)
        return count - xsimd::bitwise_cast<DoubleBits<A>> (Double<A> (m.data));
    else
        return xsimd::select (xsimd::bool_cast (m), count + DoubleBits<A> (1), count);
}

// ---- Lanes.

// Lane 0 and lane 1.
template <class A> RUVO_SIMD_INLINE double firstLane (const Double<A>& v) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return _mm_cvtsd_f64 (v);
    else if constexpr (std::is_same_v<A, Avx2>)
        return _mm256_cvtsd_f64 (v);
    else
        return _mm512_cvtsd_f64 (v);
#else
    return vgetq_lane_f64 (v, 0);
#endif
}
template <class A> RUVO_SIMD_INLINE double secondLane (const Double<A>& v) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v));
    else
    {
        alignas (A::alignment()) double lanes[Double<A>::size];
        v.store_aligned (lanes);
        return lanes[1];
    }
#else
    return vgetq_lane_f64 (v, 1);
#endif
}

// The low 32 bits of lane i, as an integer.
template <int i, class A> RUVO_SIMD_INLINE int lowWord (const DoubleBits<A>& v) noexcept
{
    static_assert (i >= 0 && i < (int) DoubleBits<A>::size);
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return _mm_cvtsi128_si32 (i == 0 ? (__m128i) v : _mm_shuffle_epi32 (v, 2 * i));
    else
#endif
    {
        alignas (A::alignment()) int64_t lanes[DoubleBits<A>::size];
        v.store_aligned (lanes);
        return (int) (uint32_t) (uint64_t) lanes[i];
    }
}

// table[low word of each lane].
template <class A> RUVO_SIMD_INLINE Double<A> gatherByLowWords (const double* table, const DoubleBits<A>& index) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Avx2>)
    {
        const __m128i words = _mm256_castsi256_si128 (_mm256_permutevar8x32_epi32 (index, _mm256_setr_epi32 (0, 2, 4, 6, 0, 2, 4, 6)));
        // (The masked form: the plain one starts from a register GCC 12 reports as uninitialised.)
        const __m256d all = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
        return _mm256_mask_i32gather_pd (_mm256_setzero_pd(), table, words, all, 8);
    }
    else if constexpr (std::is_same_v<A, Avx512>)
        return _mm512_i32gather_pd (_mm512_cvtepi64_epi32 (index), table, 8);
    else
#endif
        if constexpr (Double<A>::size == 2)
        return Double<A> { table[lowWord<0> (index)], table[lowWord<1> (index)] };
    else
    {
        alignas (A::alignment()) int64_t lanes[DoubleBits<A>::size];
        alignas (A::alignment()) double values[Double<A>::size];
        index.store_aligned (lanes);
        for (std::size_t i = 0; i < Double<A>::size; ++i)
            values[i] = table[(int) (uint32_t) (uint64_t) lanes[i]];
        return Double<A>::load_aligned (values);
    }
}

// Within each pair of lanes: [a lane 1, b lane 0] (a stream of pairs, one step back).
template <class A> RUVO_SIMD_INLINE Double<A> shiftInPairs (const Double<A>& a, const Double<A>& b) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return _mm_shuffle_pd (a, b, 1);
    else if constexpr (std::is_same_v<A, Avx2>)
        return _mm256_shuffle_pd (a, b, 5);
    else
        return _mm512_shuffle_pd (a, b, 0x55);
#else
    return vextq_f64 (a, b, 1);
#endif
}

// Of four lanes: [a2 a3 b0 b1] (a stream of pairs of lanes, one pair back).
template <class A> RUVO_SIMD_INLINE Double<A> crossHalves (const Double<A>& a, const Double<A>& b) noexcept
{
    static_assert (std::is_same_v<A, Avx2>, "four double lanes");
#if RUVO_SIMD_X86
    return _mm256_permute2f128_pd (a, b, 0x21);
#endif
}

// ---- Floats to doubles and back.

// The Double<A>::size floats at p, as doubles.
template <class A> RUVO_SIMD_INLINE Double<A> floatsAsDoubles (const float* p) noexcept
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

// Four floats as four double lanes.
template <class A> RUVO_SIMD_INLINE Double<A> doublesOf (float a, float b, float c, float d) noexcept
{
    static_assert (std::is_same_v<A, Avx2>, "four double lanes");
#if RUVO_SIMD_X86
    return _mm256_cvtps_pd (_mm_setr_ps (a, b, c, d));
#endif
}

} // namespace ruvo::simd
