#pragma once

// Vectors of doubles as a stream of values: the stream one lane back (each lane takes the
// value before it, the first lane the last of the previous vector), and the lanes narrowed to
// floats in memory. Plain doubles are the form of width one. Tested on every instruction set
// this machine runs.
#include "effects/dsp/simd/Simd.h"

namespace ruvo::simd
{

template <class A> using Double = xsimd::batch<double, A>;

// [previous's last lane, next lane 0, ..., next lane size - 2].
RUVO_SIMD_INLINE double oneBack (double previous, double) noexcept { return previous; }
template <class A> RUVO_SIMD_INLINE Double<A> oneBack (const Double<A>& previous, const Double<A>& next) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        return _mm_shuffle_pd (previous, next, 1);
    else if constexpr (std::is_same_v<A, Avx2>)
    {
        // [p2 p3 n0 n1], then its odd lanes beside next's even ones.
        const __m256d middle = _mm256_permute2f128_pd (previous, next, 0x21);
        return _mm256_shuffle_pd (middle, next, 0x5);
    }
    else
        return _mm512_castsi512_pd (_mm512_alignr_epi64 (_mm512_castpd_si512 (next), _mm512_castpd_si512 (previous), 7));
#else
    return vextq_f64 (previous, next, 1);
#endif
}

// The lanes rounded to floats, at p[0] to p[size - 1].
RUVO_SIMD_INLINE void storeAsFloats (float* p, double x) noexcept { *p = (float) x; }
template <class A> RUVO_SIMD_INLINE void storeAsFloats (float* p, const Double<A>& x) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Sse2>)
        _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (_mm_cvtpd_ps (x)));
    else if constexpr (std::is_same_v<A, Avx2>)
        _mm_storeu_ps (p, _mm256_cvtpd_ps (x));
    else
        _mm256_storeu_ps (p, _mm512_cvtpd_ps (x));
#else
    vst1_f32 (p, vcvt_f32_f64 (x));
#endif
}

// The low 32 bits of each lane, as an integer.
RUVO_SIMD_INLINE void storeLowWords (int32_t* p, double x) noexcept
{
    uint64_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    *p = (int32_t) (uint32_t) bits;
}
template <class A> RUVO_SIMD_INLINE void storeLowWords (int32_t* p, const Double<A>& x) noexcept
{
    constexpr std::size_t n = Double<A>::size;
    alignas (A::alignment()) double lanes[n];
    x.store_aligned (lanes);
    for (std::size_t i = 0; i < n; ++i)
        storeLowWords (p + i, lanes[i]);
}

// min (a, b) = a < b ? a : b lane by lane (a NaN in either gives b), as x86's minpd.
RUVO_SIMD_INLINE double min (double a, double b) noexcept { return a < b ? a : b; }
template <class A> RUVO_SIMD_INLINE Double<A> min (const Double<A>& a, const Double<A>& b) noexcept
{
#if RUVO_SIMD_X86
    return xsimd::min (a, b);
#else
    return xsimd::select (a < b, a, b);
#endif
}

RUVO_SIMD_INLINE double abs (double x) noexcept { return std::fabs (x); }
template <class A> RUVO_SIMD_INLINE Double<A> abs (const Double<A>& x) noexcept
{
#if RUVO_SIMD_X86
    return x & xsimd::bitwise_cast<Double<A>> (xsimd::batch<int64_t, A> (0x7fffffffffffffffLL));
#else
    return xsimd::abs (x);
#endif
}

RUVO_SIMD_INLINE double select (bool m, double a, double b) noexcept { return m ? a : b; }
template <class A>
RUVO_SIMD_INLINE Double<A> select (const xsimd::batch_bool<double, A>& m, const Double<A>& a, const Double<A>& b) noexcept
{
    return xsimd::select (m, a, b);
}

// Whether every lane's condition holds; the conditions of the lanes, in memory.
RUVO_SIMD_INLINE bool allOf (bool m) noexcept { return m; }
template <class A> RUVO_SIMD_INLINE bool allOf (const xsimd::batch_bool<double, A>& m) noexcept { return xsimd::all (m); }
RUVO_SIMD_INLINE void storeConditions (bool* p, bool m) noexcept { *p = m; }
template <class A> RUVO_SIMD_INLINE void storeConditions (bool* p, const xsimd::batch_bool<double, A>& m) noexcept
{
    m.store_unaligned (p);
}

} // namespace ruvo::simd
