#pragma once

// Ruvo's vector layer: the one vocabulary the vector kernels of the DSP tree are written in.
//
// It stands on xsimd 8 (Debian's libxsimd-dev), chosen over Highway 1.0 because
//  - xsimd is header-only, so the plug-ins stay self-contained: Debian ships Highway's run-time
//    choice of target only as a shared libhwy, which every plug-in would then load, and which
//    the Windows cross build would have to build from source;
//  - xsimd has the instruction sets our kernels choose between: SSE2 (the x86-64 baseline,
//    where Highway 1.0 has no target and falls back to scalar emulation), AVX2 with FMA,
//    AVX-512F, and NEON on aarch64;
//  - a batch has arithmetic operators, so that a kernel reads like its maths (y = a * x + b).
//
// A kernel is a template over an instruction set A. Its vectors are Float<A> (width<A> lanes),
// its integer lanes Int<A>, its lane masks Mask<A>. Scalar is our own instruction set of width
// one: Float<Scalar> is float, so the same template, instantiated for Scalar, is the reference
// its vector forms are tested against and the form for single calls. The operations below take
// both; their semantics are the same on every instruction set, to the bit (see max and min for
// NaN). How kernels are declared, built per instruction set and chosen at run time: Kernel.h.
#include <xsimd/xsimd.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(_M_X64)
    #define RUVO_SIMD_X86 1
#elif defined(__aarch64__) || defined(_M_ARM64)
    #define RUVO_SIMD_X86 0
#else
    #error "Ruvo's vector layer knows x86-64 and aarch64"
#endif

#if RUVO_SIMD_X86
    #include <immintrin.h>
#else
    #include <arm_neon.h>
#endif

// Every helper of the layer is inlined wherever it is used, so that none is ever emitted out of
// line in a unit built for AVX2 or AVX-512, where the linker could pick it for the whole program.
#if defined(__GNUC__) || defined(__clang__)
    #define RUVO_SIMD_INLINE inline __attribute__ ((always_inline))
#else
    #define RUVO_SIMD_INLINE inline
#endif

namespace ruvo::simd
{

using Sse2 = xsimd::sse2;
using Avx2 = xsimd::fma3<xsimd::avx2>;
using Avx512 = xsimd::avx512f;
using Neon = xsimd::neon64;

// Width one, in plain floats.
struct Scalar
{
    static constexpr const char* name() noexcept { return "scalar"; }
};

// What every build runs without a run-time choice: SSE2 on x86-64, NEON on aarch64. Four lanes.
#if RUVO_SIMD_X86
using Baseline = Sse2;
#else
using Baseline = Neon;
#endif

namespace detail
{
    template <class A> struct Types
    {
        using Float = xsimd::batch<float, A>;
        using Int = xsimd::batch<int32_t, A>;
        using Mask = xsimd::batch_bool<float, A>;
        static constexpr int width = (int) Float::size;
    };

    template <> struct Types<Scalar>
    {
        using Float = float;
        using Int = int32_t;
        using Mask = bool;
        static constexpr int width = 1;
    };
} // namespace detail

template <class A> using Float = typename detail::Types<A>::Float;
template <class A> using Int = typename detail::Types<A>::Int;
template <class A> using Mask = typename detail::Types<A>::Mask;
template <class A> constexpr int width = detail::Types<A>::width;
template <class A> constexpr bool isScalar = std::is_same_v<A, Scalar>;

template <class A> using Batch = xsimd::batch<float, A>;
template <class A> using IntBatch = xsimd::batch<int32_t, A>;
template <class A> using MaskBatch = xsimd::batch_bool<float, A>;

// ---- Memory: width<A> samples; the aligned forms need alignof (Float<A>).

template <class A> RUVO_SIMD_INLINE Float<A> load (const float* p) noexcept
{
    if constexpr (isScalar<A>)
        return *p;
    else
        return Float<A>::load_aligned (p);
}

template <class A> RUVO_SIMD_INLINE Float<A> loadu (const float* p) noexcept
{
    if constexpr (isScalar<A>)
        return *p;
    else
        return Float<A>::load_unaligned (p);
}

RUVO_SIMD_INLINE void store (float* p, float v) noexcept { *p = v; }
template <class A> RUVO_SIMD_INLINE void store (float* p, const Batch<A>& v) noexcept { v.store_aligned (p); }
RUVO_SIMD_INLINE void storeu (float* p, float v) noexcept { *p = v; }
template <class A> RUVO_SIMD_INLINE void storeu (float* p, const Batch<A>& v) noexcept { v.store_unaligned (p); }

// ---- Lane selections.

// Whether a mask is a vector like its values (SSE, AVX) rather than a register of bits
// (AVX-512) or of another type (NEON).
template <class A> constexpr bool maskIsVector = RUVO_SIMD_X86 && ! std::is_same_v<A, Avx512>;

// m ? a : b in each lane.
RUVO_SIMD_INLINE float select (bool m, float a, float b) noexcept { return m ? a : b; }
template <class A> RUVO_SIMD_INLINE Batch<A> select (const MaskBatch<A>& m, const Batch<A>& a, const Batch<A>& b) noexcept
{
    return xsimd::select (m, a, b);
}

// m ? x : +0 in each lane (one AND where the mask is a vector of its own).
RUVO_SIMD_INLINE float keepWhere (bool m, float x) noexcept { return m ? x : 0.0f; }
template <class A> RUVO_SIMD_INLINE Batch<A> keepWhere (const MaskBatch<A>& m, const Batch<A>& x) noexcept
{
    if constexpr (maskIsVector<A>)
        return x & Batch<A> (m.data);
    else
        return xsimd::select (m, x, Batch<A> (0.0f));
}

// All bits set where m holds, as integer lanes (-1 or 0).
RUVO_SIMD_INLINE int32_t maskBits (bool m) noexcept { return m ? -1 : 0; }
template <class A> RUVO_SIMD_INLINE IntBatch<A> maskBits (const MaskBatch<A>& m) noexcept
{
    if constexpr (maskIsVector<A>)
        return xsimd::bitwise_cast<IntBatch<A>> (Batch<A> (m.data));
    else
        return xsimd::select (xsimd::bool_cast (m), IntBatch<A> (-1), IntBatch<A> (0));
}

// max (a, b) = a > b ? a : b and min (a, b) = a < b ? a : b, lane by lane, on every instruction
// set: a NaN in either gives b (so max (x, floor) with a NaN x gives the floor). These are
// x86's maxps and minps, which xsimd's max and min are there; elsewhere they are selections.
RUVO_SIMD_INLINE float max (float a, float b) noexcept { return a > b ? a : b; }
RUVO_SIMD_INLINE float min (float a, float b) noexcept { return a < b ? a : b; }
template <class A> RUVO_SIMD_INLINE Batch<A> max (const Batch<A>& a, const Batch<A>& b) noexcept
{
#if RUVO_SIMD_X86
    return xsimd::max (a, b);
#else
    return xsimd::select (a > b, a, b);
#endif
}
template <class A> RUVO_SIMD_INLINE Batch<A> min (const Batch<A>& a, const Batch<A>& b) noexcept
{
#if RUVO_SIMD_X86
    return xsimd::min (a, b);
#else
    return xsimd::select (a < b, a, b);
#endif
}

// ---- Arithmetic beyond the operators.

RUVO_SIMD_INLINE float abs (float x) noexcept { return std::fabs (x); }
template <class A> RUVO_SIMD_INLINE Batch<A> abs (const Batch<A>& x) noexcept
{
#if RUVO_SIMD_X86
    // The sign cleared by an AND into x (xsimd's AND-NOT would write into, and so first copy, its constant).
    return x & xsimd::bitwise_cast<Batch<A>> (IntBatch<A> (0x7fffffff));
#else
    return xsimd::abs (x);
#endif
}

RUVO_SIMD_INLINE float sqrt (float x) noexcept { return std::sqrt (x); }
template <class A> RUVO_SIMD_INLINE Batch<A> sqrt (const Batch<A>& x) noexcept { return xsimd::sqrt (x); }

// Whether an instruction set has a multiply-add that rounds once (SSE2 has none).
template <class A> constexpr bool hasFusedMultiplyAdd = ! isScalar<A> && ! std::is_same_v<A, Sse2>;

// a * b + c rounded once: only where a kernel means a fused multiply-add (the units never
// contract a * b + c on their own). xsimd 8 falls back to a product and a sum on AVX-512F, so
// that set takes its instruction here.
RUVO_SIMD_INLINE float fma (float a, float b, float c) noexcept { return std::fma (a, b, c); }
template <class A> RUVO_SIMD_INLINE Batch<A> fma (const Batch<A>& a, const Batch<A>& b, const Batch<A>& c) noexcept
{
    static_assert (hasFusedMultiplyAdd<A>, "SSE2 has no fused multiply-add");
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Avx512>)
        return _mm512_fmadd_ps (a, b, c);
    else
#endif
        return xsimd::fma (a, b, c);
}

// The 12-bit reciprocal estimate of SSE, with the same bits in every x86 instruction set (AVX-512
// has only a 14-bit one, so it takes two AVX halves); the exact reciprocal at width one.
RUVO_SIMD_INLINE float reciprocalEstimate (float x) noexcept { return 1.0f / x; }
template <class A> RUVO_SIMD_INLINE Batch<A> reciprocalEstimate (const Batch<A>& x) noexcept
{
#if RUVO_SIMD_X86
    if constexpr (std::is_same_v<A, Avx512>)
    {
        const __m512 v = x;
        const __m256 lo = _mm256_rcp_ps (_mm512_castps512_ps256 (v));
        const __m256 hi = _mm256_rcp_ps (_mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (v), 1)));
        return _mm512_castpd_ps (_mm512_insertf64x4 (_mm512_castps_pd (_mm512_castps256_ps512 (lo)), _mm256_castps_pd (hi), 1));
    }
    else
#endif
        return xsimd::reciprocal (x);
}

// ---- The bits of a float lane, and integer lanes.

RUVO_SIMD_INLINE int32_t bitsOf (float x) noexcept
{
    int32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}
template <class A> RUVO_SIMD_INLINE IntBatch<A> bitsOf (const Batch<A>& x) noexcept { return xsimd::bitwise_cast<IntBatch<A>> (x); }

RUVO_SIMD_INLINE float fromBits (int32_t bits) noexcept
{
    float x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}
template <class A> RUVO_SIMD_INLINE Batch<A> fromBits (const IntBatch<A>& bits) noexcept { return xsimd::bitwise_cast<Batch<A>> (bits); }

// Shifts by a constant: the logical one fills with zeros, the arithmetic one with the sign.
template <int n> RUVO_SIMD_INLINE int32_t shiftRightLogical (int32_t x) noexcept { return (int32_t) ((uint32_t) x >> n); }
template <int n, class A> RUVO_SIMD_INLINE IntBatch<A> shiftRightLogical (const IntBatch<A>& x) noexcept
{
    return xsimd::bitwise_cast<IntBatch<A>> (xsimd::bitwise_cast<xsimd::batch<uint32_t, A>> (x) >> n);
}
template <int n> RUVO_SIMD_INLINE int32_t shiftRightArithmetic (int32_t x) noexcept { return x >> n; }
template <int n, class A> RUVO_SIMD_INLINE IntBatch<A> shiftRightArithmetic (const IntBatch<A>& x) noexcept { return x >> n; }
template <int n> RUVO_SIMD_INLINE int32_t shiftLeft (int32_t x) noexcept { return (int32_t) ((uint32_t) x << n); }
template <int n, class A> RUVO_SIMD_INLINE IntBatch<A> shiftLeft (const IntBatch<A>& x) noexcept { return x << n; }

// Integer to float (exact below 2^24), and float to integer rounding towards zero (for values
// inside the integer range; the kernels clamp first).
RUVO_SIMD_INLINE float toFloat (int32_t x) noexcept { return (float) x; }
template <class A> RUVO_SIMD_INLINE Batch<A> toFloat (const IntBatch<A>& x) noexcept { return xsimd::batch_cast<float> (x); }
RUVO_SIMD_INLINE int32_t truncateToInt (float x) noexcept { return (int32_t) x; }
template <class A> RUVO_SIMD_INLINE IntBatch<A> truncateToInt (const Batch<A>& x) noexcept { return xsimd::batch_cast<int32_t> (x); }

} // namespace ruvo::simd
