#pragma once

// Small block operations shared by the blocks and the processor's path, written with SSE2
// (the x86-64 baseline) and a plain fallback, so the build stays portable.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define RUVO_SSE2 1
#else
    #define RUVO_SSE2 0
#endif

namespace ruvo
{

// Replaces every NaN or infinite sample with 0; returns the largest magnitude left.
inline float replaceNonFinite (float* data, int numSamples) noexcept
{
    int i = 0;
    float peak = 0.0f;
#if RUVO_SSE2
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (FLT_MAX);
    __m128 peaks = _mm_setzero_ps();
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 x = _mm_loadu_ps (data + i);
        const __m128 a = _mm_and_ps (x, absMask);
        // False for NaN and for infinities: those lanes become 0.
        const __m128 finite = _mm_cmple_ps (a, largest);
        _mm_storeu_ps (data + i, _mm_and_ps (x, finite));
        peaks = _mm_max_ps (peaks, _mm_and_ps (a, finite));
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peaks);
    peak = std::fmax (std::fmax (lanes[0], lanes[1]), std::fmax (lanes[2], lanes[3]));
#endif
    for (; i < numSamples; ++i)
    {
        const float a = std::abs (data[i]);
        if (a <= FLT_MAX)
            peak = a > peak ? a : peak;
        else
            data[i] = 0.0f;
    }
    return peak;
}

// Sum of the squares of a block, accumulated in double.
inline double sumOfSquares (const float* data, int numSamples) noexcept
{
    int i = 0;
    double sum = 0.0;
#if RUVO_SSE2
    __m128d acc0 = _mm_setzero_pd(), acc1 = _mm_setzero_pd();
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 x = _mm_loadu_ps (data + i);
        const __m128d lo = _mm_cvtps_pd (x);
        const __m128d hi = _mm_cvtps_pd (_mm_movehl_ps (x, x));
        acc0 = _mm_add_pd (acc0, _mm_mul_pd (lo, lo));
        acc1 = _mm_add_pd (acc1, _mm_mul_pd (hi, hi));
    }
    alignas (16) double lanes[2];
    _mm_store_pd (lanes, _mm_add_pd (acc0, acc1));
    sum = lanes[0] + lanes[1];
#endif
    for (; i < numSamples; ++i)
        sum += (double) data[i] * (double) data[i];
    return sum;
}

// log2 and exp2 in single precision without library calls: the exponent split off and a
// fifth-order polynomial on the mantissa. The error stays below 3e-5 in log2 (0.0002 dB) and
// 2e-7 relative in exp2 (plus float rounding), for any normal positive input (log2) and any
// input in -126..127 (exp2; the input is clamped to that range).
inline float fastLog2 (float x) noexcept
{
    int32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    const auto exponent = (float) ((bits >> 23) & 0xff) - 127.0f;
    bits = (bits & 0x007fffff) | 0x3f800000;
    float m;
    std::memcpy (&m, &bits, sizeof (m));
    // m in [1, 2): log2(m) by a minimax polynomial in (m - 1).
    const float t = m - 1.0f;
    const float p = t * (1.44183938f + t * (-0.708769392f + t * (0.415603463f + t * (-0.194565758f + t * 0.0459188969f))));
    return exponent + p;
}

inline float fastExp2 (float x) noexcept
{
    // Written so that NaN falls on the lower clamp.
    x = x >= -126.0f ? (x > 127.0f ? 127.0f : x) : -126.0f;
    // floor without a library call: truncate, then step down for negative fractions.
    auto whole = (int32_t) x;
    whole -= (float) whole > x ? 1 : 0;
    const auto fl = (float) whole;
    const float f = x - fl;
    // 2^f on [0, 1) by a minimax polynomial.
    const float p = 1.0f + f * (0.693151914f + f * (0.240160575f + f * (0.0558070318f + f * (0.00901328141f + f * 0.0018668928f))));
    const int32_t e = whole + 127;
    const int32_t bits = e << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return p * scale;
}

// 20 log10(x) for a normal x > 0 and 10^(dB / 20), within 0.001 dB of the exact forms.
inline float fastGainToDb (float gain) noexcept { return 6.0205999f * fastLog2 (gain); }
inline float fastDbToGain (float dB) noexcept { return fastExp2 (dB * 0.16609640f); }

} // namespace ruvo
