#pragma once

#include "effects/dsp/Clippers.h"
#include "effects/dsp/VectorMath.h"

#include <cmath>

namespace ruvo
{

// The centred anti-aliased tanh of TanhAdaa::processFlat (the mean of tanh over a segment of
// the input's last step, centred on the current input), computed as 2 atanh(tanh(x) tanh(d/2)) / d:
// the identity ln cosh(x + h) - ln cosh(x - h) = 2 atanh(tanh x tanh h) has no cancellation, so
// single precision suffices where the antiderivative difference needs double. Used by the
// stages that saturate at the base rate (the limiter's Loud clipper, the mastering warmth).
struct CentredTanh
{
    // tanh within a few units in the last place: the odd Taylor series near 0 (terms to x^9,
    // 5e-8 relative at 0.3), else 1 - 2 / (e^2|x| + 1).
    static float tanhSingle (float x) noexcept
    {
        const float a = std::abs (x);
        if (a < 0.3f)
        {
            const float x2 = x * x;
            return x * (1.0f + x2 * (-1.0f / 3.0f + x2 * (2.0f / 15.0f + x2 * (-17.0f / 315.0f + x2 * (62.0f / 2835.0f)))));
        }
        return std::copysign (1.0f - 2.0f / (std::exp (2.0f * a) + 1.0f), x);
    }

    // atanh for |z| < 0.99: the odd series near 0 (terms to z^9, 1e-11 relative at 0.1), else the logarithm.
    static float atanhSingle (float z) noexcept
    {
        if (std::abs (z) < 0.1f)
        {
            const float z2 = z * z;
            return z * (1.0f + z2 * (1.0f / 3.0f + z2 * (1.0f / 5.0f + z2 * (1.0f / 7.0f + z2 * (1.0f / 9.0f)))));
        }
        return 0.5f * std::log ((1.0f + z) / (1.0f - z));
    }

    float process (float x) noexcept
    {
        const float d = x - prevInput;
        prevInput = x;
        if (! (std::abs (d) > 1.0e-4f))
            return tanhSingle (x);
        const float z = tanhSingle (x) * tanhSingle (0.5f * d);
        if (std::abs (z) < 0.99f)
            return 2.0f * atanhSingle (z) / d;
        // Deep in saturation the product nears 1 and loses its digits: the antiderivative difference instead.
        const double h = 0.5 * (double) d;
        const auto F = adaa::TanhCurve::antiderivative (adaa::d2 ((double) x + h, (double) x - h));
        return (float) ((adaa::lane0 (F) - adaa::lane1 (F)) / (double) d);
    }

    void reset() noexcept { prevInput = 0.0f; }

    // Block form for a whole channel: each sample x becomes process (x * inScale) * outScale,
    // a non-finite x counting as 0. Four samples at a time with SSE2 (polynomial exp and log
    // within a few units in the last place of the library's), the deep-saturation case and
    // the rest of the block through process.
    void processBlock (float* x, int numSamples, float inScale, float outScale) noexcept
    {
        int i = 0;
#if RUVO_SSE2
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 largest = _mm_set1_ps (FLT_MAX), in = _mm_set1_ps (inScale), out = _mm_set1_ps (outScale);
        __m128 previous = _mm_set1_ps (prevInput);
        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 raw = _mm_loadu_ps (x + i);
            const __m128 u = _mm_and_ps (_mm_mul_ps (raw, in), _mm_cmple_ps (_mm_and_ps (raw, absMask), largest));
            // The previous input of each lane: the last lane of the group before, then lanes 0..2.
            const __m128 shifted = _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (u), 4));
            const __m128 before = _mm_or_ps (shifted, _mm_castsi128_ps (_mm_srli_si128 (_mm_castps_si128 (previous), 12)));
            const __m128 d = _mm_sub_ps (u, before);
            const __m128 tanhU = tanh4 (u);
            const __m128 z = _mm_mul_ps (tanhU, tanh4 (_mm_mul_ps (_mm_set1_ps (0.5f), d)));
            const __m128 step = _mm_cmpgt_ps (_mm_and_ps (d, absMask), _mm_set1_ps (1.0e-4f));
            // Deep saturation, or a non-finite value from the scaling: those groups go the scalar way.
            if (_mm_movemask_ps (_mm_andnot_ps (_mm_cmplt_ps (_mm_and_ps (z, absMask), _mm_set1_ps (0.99f)), step)) != 0)
            {
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, previous);
                prevInput = lanes[3];
                _mm_store_ps (lanes, u);
                for (int t = 0; t < 4; ++t)
                    x[i + t] = process (lanes[t]) * outScale;
                previous = u;
                continue;
            }
            // 2 atanh (z) / d, where the step is large enough; tanh (u) where it is not.
            const __m128 ratio = _mm_div_ps (_mm_mul_ps (_mm_set1_ps (2.0f), atanh4 (z)), _mm_or_ps (d, _mm_andnot_ps (step, _mm_set1_ps (1.0f))));
            const __m128 y = _mm_or_ps (_mm_and_ps (step, ratio), _mm_andnot_ps (step, tanhU));
            _mm_storeu_ps (x + i, _mm_mul_ps (y, out));
            previous = u;
        }
        alignas (16) float last[4];
        _mm_store_ps (last, previous);
        prevInput = last[3];
#endif
        for (; i < numSamples; ++i)
        {
            const float u = std::isfinite (x[i]) ? x[i] * inScale : 0.0f;
            x[i] = process (u) * outScale;
        }
    }

    float prevInput = 0.0f;

#if RUVO_SSE2
    // e^v for 0 <= v, clamped below overflow: 2^k times a polynomial on the remainder.
    static __m128 expNonNegative4 (__m128 v) noexcept
    {
        v = _mm_min_ps (v, _mm_set1_ps (88.0f));
        const __m128 k = _mm_cvtepi32_ps (_mm_cvttps_epi32 (_mm_add_ps (_mm_mul_ps (v, _mm_set1_ps (1.44269504089f)), _mm_set1_ps (0.5f))));
        __m128 r = _mm_sub_ps (v, _mm_mul_ps (k, _mm_set1_ps (0.693359375f)));
        r = _mm_sub_ps (r, _mm_mul_ps (k, _mm_set1_ps (-2.12194440e-4f)));
        __m128 p = _mm_set1_ps (1.9875691500e-4f);
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (1.3981999507e-3f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (8.3334519073e-3f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (4.1665795894e-2f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (1.6666665459e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (5.0000001201e-1f));
        p = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_mul_ps (p, r), r), r), _mm_set1_ps (1.0f));
        const __m128i bits = _mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (k), _mm_set1_epi32 (127)), 23);
        return _mm_mul_ps (p, _mm_castsi128_ps (bits));
    }

    // Natural logarithm of positive normal values.
    static __m128 log4 (__m128 w) noexcept
    {
        const __m128i bits = _mm_castps_si128 (w);
        __m128 e = _mm_cvtepi32_ps (_mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (126)));
        // The mantissa in [0.5, 1).
        __m128 m = _mm_or_ps (_mm_castsi128_ps (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff))), _mm_set1_ps (0.5f));
        const __m128 low = _mm_cmplt_ps (m, _mm_set1_ps (0.707106781186547524f));
        e = _mm_sub_ps (e, _mm_and_ps (low, _mm_set1_ps (1.0f)));
        m = _mm_sub_ps (_mm_add_ps (m, _mm_and_ps (low, m)), _mm_set1_ps (1.0f));
        const __m128 m2 = _mm_mul_ps (m, m);
        __m128 p = _mm_set1_ps (7.0376836292e-2f);
        p = _mm_add_ps (_mm_mul_ps (p, m), _mm_set1_ps (-1.1514610310e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, m), _mm_set1_ps (1.1676998740e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, m), _mm_set1_ps (-1.2420140846e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, m), _mm_set1_ps (1.4249322787e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, m), _mm_set1_ps (-1.6668057665e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, m), _mm_set1_ps (2.0000714765e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, m), _mm_set1_ps (-2.4999993993e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, m), _mm_set1_ps (3.3333331174e-1f));
        __m128 y = _mm_mul_ps (_mm_mul_ps (p, m), m2);
        y = _mm_add_ps (y, _mm_mul_ps (e, _mm_set1_ps (-2.12194440e-4f)));
        y = _mm_sub_ps (y, _mm_mul_ps (_mm_set1_ps (0.5f), m2));
        return _mm_add_ps (_mm_add_ps (m, y), _mm_mul_ps (e, _mm_set1_ps (0.693359375f)));
    }

    // tanhSingle on four lanes.
    static __m128 tanh4 (__m128 x) noexcept
    {
        const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 ((int) 0x80000000u));
        const __m128 a = _mm_andnot_ps (signMask, x);
        const __m128 x2 = _mm_mul_ps (x, x);
        __m128 p = _mm_add_ps (_mm_mul_ps (x2, _mm_set1_ps (62.0f / 2835.0f)), _mm_set1_ps (-17.0f / 315.0f));
        p = _mm_add_ps (_mm_mul_ps (x2, p), _mm_set1_ps (2.0f / 15.0f));
        p = _mm_add_ps (_mm_mul_ps (x2, p), _mm_set1_ps (-1.0f / 3.0f));
        p = _mm_add_ps (_mm_mul_ps (x2, p), _mm_set1_ps (1.0f));
        const __m128 series = _mm_mul_ps (x, p);
        const __m128 e = expNonNegative4 (_mm_mul_ps (_mm_set1_ps (2.0f), a));
        const __m128 far = _mm_sub_ps (_mm_set1_ps (1.0f), _mm_div_ps (_mm_set1_ps (2.0f), _mm_add_ps (e, _mm_set1_ps (1.0f))));
        const __m128 signedFar = _mm_or_ps (far, _mm_and_ps (x, signMask));
        const __m128 near = _mm_cmplt_ps (a, _mm_set1_ps (0.3f));
        return _mm_or_ps (_mm_and_ps (near, series), _mm_andnot_ps (near, signedFar));
    }

    // atanhSingle on four lanes, for |z| < 0.99.
    static __m128 atanh4 (__m128 z) noexcept
    {
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 z2 = _mm_mul_ps (z, z);
        __m128 p = _mm_add_ps (_mm_mul_ps (z2, _mm_set1_ps (1.0f / 9.0f)), _mm_set1_ps (1.0f / 7.0f));
        p = _mm_add_ps (_mm_mul_ps (z2, p), _mm_set1_ps (1.0f / 5.0f));
        p = _mm_add_ps (_mm_mul_ps (z2, p), _mm_set1_ps (1.0f / 3.0f));
        p = _mm_add_ps (_mm_mul_ps (z2, p), _mm_set1_ps (1.0f));
        const __m128 series = _mm_mul_ps (z, p);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 logForm = _mm_mul_ps (_mm_set1_ps (0.5f), log4 (_mm_div_ps (_mm_add_ps (one, z), _mm_sub_ps (one, z))));
        const __m128 near = _mm_cmplt_ps (_mm_and_ps (z, absMask), _mm_set1_ps (0.1f));
        return _mm_or_ps (_mm_and_ps (near, series), _mm_andnot_ps (near, logForm));
    }
#endif
};

} // namespace ruvo
