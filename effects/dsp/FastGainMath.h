#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define RUVO_FASTGAIN_SSE2 1
#else
    #define RUVO_FASTGAIN_SSE2 0
#endif

namespace ruvo
{

// Decibel conversions for per-sample gain computers, without library calls: log2 and exp2 with
// the exponent split off and a fifth-order polynomial on the mantissa. The level error stays
// below 0.00002 dB for any normal positive input; the gain error below 1e-7 relative, and
// 0 dB (any whole power of two) comes out exact.
namespace fastgain
{
    // log2 x for a normal positive x.
    inline float log2 (float x) noexcept
    {
        int32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        const auto exponent = (float) ((bits >> 23) - 127);
        bits = (bits & 0x007fffff) | 0x3f800000;
        float m;
        std::memcpy (&m, &bits, sizeof (m));
        const float t = m - 1.0f;
        const float p = 1.4425531f
                        + t * (-0.71828175f + t * (0.45827001f + t * (-0.27953651f + t * (0.12344998f + t * -0.026456931f))));
        return exponent + t * p;
    }

    // 2^x, with x clamped to -126..127.
    inline float exp2 (float x) noexcept
    {
        x = std::clamp (x, -126.0f, 127.0f);
        const auto whole = (int32_t) (x + 127.0f) - 127; // floor for x >= -127
        const float f = x - (float) whole;
        const float p = 1.0f + f * (0.69315131f + f * (0.24016445f + f * (0.055799915f + f * (0.0090170277f + f * 0.0018671312f))));
        const int32_t bits = (whole + 127) << 23;
        float scale;
        std::memcpy (&scale, &bits, sizeof (scale));
        return p * scale;
    }

    // 20 log10 x, for x at least 1e-9 (callers floor their levels there).
    inline float gainToDb (float x) noexcept { return 6.0205999f * log2 (x); }

    // 10^(dB / 20).
    inline float dbToGain (float db) noexcept { return exp2 (db * 0.16609640f); }

#if RUVO_FASTGAIN_SSE2
    // The same operations as log2 and exp2 on four lanes: bit for bit the scalar results.
    inline __m128 log2 (__m128 x) noexcept
    {
        const __m128i bits = _mm_castps_si128 (x);
        const __m128 exponent = _mm_cvtepi32_ps (_mm_sub_epi32 (_mm_srai_epi32 (bits, 23), _mm_set1_epi32 (127)));
        const __m128 m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f800000)));
        const __m128 t = _mm_sub_ps (m, _mm_set1_ps (1.0f));
        __m128 p = _mm_add_ps (_mm_set1_ps (0.12344998f), _mm_mul_ps (t, _mm_set1_ps (-0.026456931f)));
        p = _mm_add_ps (_mm_set1_ps (-0.27953651f), _mm_mul_ps (t, p));
        p = _mm_add_ps (_mm_set1_ps (0.45827001f), _mm_mul_ps (t, p));
        p = _mm_add_ps (_mm_set1_ps (-0.71828175f), _mm_mul_ps (t, p));
        p = _mm_add_ps (_mm_set1_ps (1.4425531f), _mm_mul_ps (t, p));
        return _mm_add_ps (exponent, _mm_mul_ps (t, p));
    }

    inline __m128 exp2 (__m128 x) noexcept
    {
        x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-126.0f)), _mm_set1_ps (127.0f));
        const __m128i biased = _mm_cvttps_epi32 (_mm_add_ps (x, _mm_set1_ps (127.0f)));
        const __m128 f = _mm_sub_ps (x, _mm_cvtepi32_ps (_mm_sub_epi32 (biased, _mm_set1_epi32 (127))));
        __m128 p = _mm_add_ps (_mm_set1_ps (0.0090170277f), _mm_mul_ps (f, _mm_set1_ps (0.0018671312f)));
        p = _mm_add_ps (_mm_set1_ps (0.055799915f), _mm_mul_ps (f, p));
        p = _mm_add_ps (_mm_set1_ps (0.24016445f), _mm_mul_ps (f, p));
        p = _mm_add_ps (_mm_set1_ps (0.69315131f), _mm_mul_ps (f, p));
        p = _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (f, p));
        return _mm_mul_ps (p, _mm_castsi128_ps (_mm_slli_epi32 (biased, 23)));
    }

    inline __m128 gainToDb (__m128 x) noexcept { return _mm_mul_ps (_mm_set1_ps (6.0205999f), log2 (x)); }
    inline __m128 dbToGain (__m128 db) noexcept { return exp2 (_mm_mul_ps (db, _mm_set1_ps (0.16609640f))); }
#endif
} // namespace fastgain

} // namespace ruvo
