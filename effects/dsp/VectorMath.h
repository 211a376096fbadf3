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

// Copies a short run of samples inline (a library call costs more than the copy at block sizes).
inline void copySamples (float* dest, const float* source, int numSamples) noexcept
{
    int i = 0;
#if RUVO_SSE2
    for (; i + 4 <= numSamples; i += 4)
        _mm_storeu_ps (dest + i, _mm_loadu_ps (source + i));
#endif
    for (; i < numSamples; ++i)
        dest[i] = source[i];
}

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
    peaks = _mm_max_ps (peaks, _mm_movehl_ps (peaks, peaks));
    peaks = _mm_max_ss (peaks, _mm_shuffle_ps (peaks, peaks, 1));
    peak = _mm_cvtss_f32 (peaks);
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

// The largest magnitude in a block (NaN samples are passed over).
inline float peakMagnitude (const float* data, int numSamples) noexcept
{
    int i = 0;
    float peak = 0.0f;
#if RUVO_SSE2
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 peaks = _mm_setzero_ps();
    for (; i + 4 <= numSamples; i += 4)
        peaks = _mm_max_ps (peaks, _mm_and_ps (_mm_loadu_ps (data + i), absMask));
    peaks = _mm_max_ps (peaks, _mm_movehl_ps (peaks, peaks));
    peaks = _mm_max_ss (peaks, _mm_shuffle_ps (peaks, peaks, 1));
    peak = _mm_cvtss_f32 (peaks);
#endif
    for (; i < numSamples; ++i)
    {
        const float a = std::abs (data[i]);
        peak = a > peak ? a : peak;
    }
    return peak;
}

// out = wetGain * out + dryGain * dry over a block (dryGain 0 leaves dry unread); returns the
// largest magnitude of the result.
inline float mixAndPeak (float* out, const float* dry, float wetGain, float dryGain, int numSamples) noexcept
{
    int i = 0;
    float peak = 0.0f;
#if RUVO_SSE2
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 w = _mm_set1_ps (wetGain), d = _mm_set1_ps (dryGain);
    __m128 peaks = _mm_setzero_ps();
    if (dryGain != 0.0f)
        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 y = _mm_add_ps (_mm_mul_ps (w, _mm_loadu_ps (out + i)), _mm_mul_ps (d, _mm_loadu_ps (dry + i)));
            _mm_storeu_ps (out + i, y);
            peaks = _mm_max_ps (peaks, _mm_and_ps (y, absMask));
        }
    else
        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 y = _mm_mul_ps (w, _mm_loadu_ps (out + i));
            _mm_storeu_ps (out + i, y);
            peaks = _mm_max_ps (peaks, _mm_and_ps (y, absMask));
        }
    peaks = _mm_max_ps (peaks, _mm_movehl_ps (peaks, peaks));
    peaks = _mm_max_ss (peaks, _mm_shuffle_ps (peaks, peaks, 1));
    peak = _mm_cvtss_f32 (peaks);
#endif
    for (; i < numSamples; ++i)
    {
        out[i] = dryGain != 0.0f ? wetGain * out[i] + dryGain * dry[i] : wetGain * out[i];
        const float a = std::abs (out[i]);
        peak = a > peak ? a : peak;
    }
    return peak;
}

// Sum of the squares of a block, accumulated in double.
inline double sumOfSquares (const float* data, int numSamples) noexcept
{
    int i = 0;
    double sum = 0.0;
#if RUVO_SSE2
    __m128d acc[4] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };
    for (; i + 8 <= numSamples; i += 8)
        for (int j = 0; j < 2; ++j)
        {
            const __m128 x = _mm_loadu_ps (data + i + 4 * j);
            const __m128d lo = _mm_cvtps_pd (x);
            const __m128d hi = _mm_cvtps_pd (_mm_movehl_ps (x, x));
            acc[2 * j] = _mm_add_pd (acc[2 * j], _mm_mul_pd (lo, lo));
            acc[2 * j + 1] = _mm_add_pd (acc[2 * j + 1], _mm_mul_pd (hi, hi));
        }
    const __m128d total = _mm_add_pd (_mm_add_pd (acc[0], acc[1]), _mm_add_pd (acc[2], acc[3]));
    sum = _mm_cvtsd_f64 (_mm_add_sd (total, _mm_unpackhi_pd (total, total)));
#endif
    for (; i < numSamples; ++i)
        sum += (double) data[i] * (double) data[i];
    return sum;
}

// Flush-to-zero and denormals-are-zero for a scope, the previous mode restored after it; the
// control register is only written when the mode is not already set.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
#if RUVO_SSE2
        previous = _mm_getcsr();
        if ((previous & flushBits) != flushBits)
            _mm_setcsr (previous | flushBits);
#endif
    }

    ~ScopedFlushDenormals()
    {
#if RUVO_SSE2
        if ((previous & flushBits) != flushBits)
            _mm_setcsr (previous);
#endif
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if RUVO_SSE2
    static constexpr unsigned int flushBits = 0x8040; // FTZ and DAZ
    unsigned int previous = 0;
#endif
};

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

#if RUVO_SSE2
// fastLog2 and fastExp2 on four lanes: the same operations, so the same bits per lane.
inline __m128 fastLog2Lanes (__m128 x) noexcept
{
    const __m128i bits = _mm_castps_si128 (x);
    const __m128 exponent = _mm_sub_ps (_mm_cvtepi32_ps (_mm_and_si128 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (0xff))), _mm_set1_ps (127.0f));
    const __m128 m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f800000)));
    const __m128 t = _mm_sub_ps (m, _mm_set1_ps (1.0f));
    __m128 p = _mm_add_ps (_mm_set1_ps (-0.194565758f), _mm_mul_ps (t, _mm_set1_ps (0.0459188969f)));
    p = _mm_add_ps (_mm_set1_ps (0.415603463f), _mm_mul_ps (t, p));
    p = _mm_add_ps (_mm_set1_ps (-0.708769392f), _mm_mul_ps (t, p));
    p = _mm_add_ps (_mm_set1_ps (1.44183938f), _mm_mul_ps (t, p));
    return _mm_add_ps (exponent, _mm_mul_ps (t, p));
}

inline __m128 fastExp2Lanes (__m128 x) noexcept
{
    x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-126.0f)), _mm_set1_ps (127.0f));
    __m128i whole = _mm_cvttps_epi32 (x);
    whole = _mm_add_epi32 (whole, _mm_castps_si128 (_mm_cmpgt_ps (_mm_cvtepi32_ps (whole), x)));
    const __m128 f = _mm_sub_ps (x, _mm_cvtepi32_ps (whole));
    __m128 p = _mm_add_ps (_mm_set1_ps (0.00901328141f), _mm_mul_ps (f, _mm_set1_ps (0.0018668928f)));
    p = _mm_add_ps (_mm_set1_ps (0.0558070318f), _mm_mul_ps (f, p));
    p = _mm_add_ps (_mm_set1_ps (0.240160575f), _mm_mul_ps (f, p));
    p = _mm_add_ps (_mm_set1_ps (0.693151914f), _mm_mul_ps (f, p));
    p = _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (f, p));
    const __m128 scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (whole, _mm_set1_epi32 (127)), 23));
    return _mm_mul_ps (p, scale);
}
#endif

} // namespace ruvo
