#pragma once

#include "effects/dsp/CentredTanh.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define RUVO_CENTRED_TANH_SSE2 1
#else
    #define RUVO_CENTRED_TANH_SSE2 0
#endif

namespace ruvo
{

// Block form of CentredTanh::process over n samples in place, four samples per vector: the
// same three cases (a step under 1e-4 gives tanh x, else 2 atanh(tanh x tanh(d/2)) / d, deep
// saturation the antiderivative difference), with tanh, atanh and their exp and log worked
// out in the lanes to within a few units in the last place of the per-sample form.
namespace centredtanh
{
#if RUVO_CENTRED_TANH_SSE2
    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }

    // e^v for v in 0..88 (Cody-Waite reduction by ln 2, degree-6 polynomial).
    inline __m128 exp (__m128 v) noexcept
    {
        v = _mm_min_ps (v, _mm_set1_ps (88.0f));
        const __m128i n = _mm_cvtps_epi32 (_mm_mul_ps (v, _mm_set1_ps (1.44269504f)));
        const __m128 fn = _mm_cvtepi32_ps (n);
        __m128 r = _mm_sub_ps (v, _mm_mul_ps (fn, _mm_set1_ps (0.693359375f)));
        r = _mm_sub_ps (r, _mm_mul_ps (fn, _mm_set1_ps (-2.12194440e-4f)));
        const __m128 r2 = _mm_mul_ps (r, r);
        __m128 y = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (1.9875691500e-4f), r), _mm_set1_ps (1.3981999507e-3f));
        y = _mm_add_ps (_mm_mul_ps (y, r), _mm_set1_ps (8.3334519073e-3f));
        y = _mm_add_ps (_mm_mul_ps (y, r), _mm_set1_ps (4.1665795894e-2f));
        y = _mm_add_ps (_mm_mul_ps (y, r), _mm_set1_ps (1.6666665459e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, r), _mm_set1_ps (5.0000001201e-1f));
        y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (y, r2), r), _mm_set1_ps (1.0f));
        // n stays within 0..127 for v in 0..88, so 2^n is a normal float.
        return _mm_mul_ps (y, _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23)));
    }

    // Natural log of a normal positive x (mantissa in sqrt(1/2)..sqrt(2), degree-9 polynomial).
    inline __m128 log (__m128 x) noexcept
    {
        const __m128i bits = _mm_castps_si128 (x);
        __m128 e = _mm_cvtepi32_ps (_mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (126)));
        // Mantissa in 0.5..1.
        __m128 m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f000000)));
        const __m128 low = _mm_cmplt_ps (m, _mm_set1_ps (0.707106781f));
        e = _mm_sub_ps (e, _mm_and_ps (low, _mm_set1_ps (1.0f)));
        const __m128 f = _mm_sub_ps (_mm_add_ps (m, _mm_and_ps (low, m)), _mm_set1_ps (1.0f));
        const __m128 f2 = _mm_mul_ps (f, f);
        __m128 y = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (7.0376836292e-2f), f), _mm_set1_ps (1.1514610310e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, f), _mm_set1_ps (1.1676998740e-1f));
        y = _mm_sub_ps (_mm_mul_ps (y, f), _mm_set1_ps (1.2420140846e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, f), _mm_set1_ps (1.4249322787e-1f));
        y = _mm_sub_ps (_mm_mul_ps (y, f), _mm_set1_ps (1.6668057665e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, f), _mm_set1_ps (2.0000714765e-1f));
        y = _mm_sub_ps (_mm_mul_ps (y, f), _mm_set1_ps (2.4999993993e-1f));
        y = _mm_add_ps (_mm_mul_ps (y, f), _mm_set1_ps (3.3333331174e-1f));
        y = _mm_mul_ps (_mm_mul_ps (y, f), f2);
        y = _mm_add_ps (y, _mm_mul_ps (e, _mm_set1_ps (-2.12194440e-4f)));
        y = _mm_sub_ps (y, _mm_mul_ps (_mm_set1_ps (0.5f), f2));
        return _mm_add_ps (_mm_add_ps (f, y), _mm_mul_ps (e, _mm_set1_ps (0.693359375f)));
    }

    // CentredTanh::tanhSingle in the lanes.
    inline __m128 tanh (__m128 x) noexcept
    {
        const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (static_cast<int> (0x80000000u)));
        const __m128 a = _mm_andnot_ps (signMask, x);
        const __m128 x2 = _mm_mul_ps (x, x);
        __m128 p = _mm_add_ps (_mm_set1_ps (-17.0f / 315.0f), _mm_mul_ps (x2, _mm_set1_ps (62.0f / 2835.0f)));
        p = _mm_add_ps (_mm_set1_ps (2.0f / 15.0f), _mm_mul_ps (x2, p));
        p = _mm_add_ps (_mm_set1_ps (-1.0f / 3.0f), _mm_mul_ps (x2, p));
        const __m128 series = _mm_mul_ps (x, _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (x2, p)));
        const __m128 near = _mm_cmplt_ps (a, _mm_set1_ps (0.3f));
        // Small steps keep every lane on the series: the exponential is often not needed at all.
        if (_mm_movemask_ps (near) == 15)
            return series;
        const __m128 e = exp (_mm_add_ps (a, a));
        const __m128 large = _mm_sub_ps (_mm_set1_ps (1.0f), _mm_div_ps (_mm_set1_ps (2.0f), _mm_add_ps (e, _mm_set1_ps (1.0f))));
        const __m128 signedLarge = _mm_or_ps (large, _mm_and_ps (signMask, x));
        return select (near, series, signedLarge);
    }

    // CentredTanh::atanhSingle in the lanes, for |z| < 0.99.
    inline __m128 atanh (__m128 z) noexcept
    {
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 z2 = _mm_mul_ps (z, z);
        __m128 p = _mm_add_ps (_mm_set1_ps (1.0f / 7.0f), _mm_mul_ps (z2, _mm_set1_ps (1.0f / 9.0f)));
        p = _mm_add_ps (_mm_set1_ps (1.0f / 5.0f), _mm_mul_ps (z2, p));
        p = _mm_add_ps (_mm_set1_ps (1.0f / 3.0f), _mm_mul_ps (z2, p));
        const __m128 series = _mm_mul_ps (z, _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (z2, p)));
        const __m128 one = _mm_set1_ps (1.0f);
        // Lanes that take the series get a harmless quotient of 1.
        const __m128 small = _mm_cmplt_ps (_mm_and_ps (z, absMask), _mm_set1_ps (0.1f));
        if (_mm_movemask_ps (small) == 15)
            return series;
        const __m128 q = select (small, one, _mm_div_ps (_mm_add_ps (one, z), _mm_sub_ps (one, z)));
        return select (small, series, _mm_mul_ps (_mm_set1_ps (0.5f), log (q)));
    }
#endif
} // namespace centredtanh

inline void processCentredTanhBlock (CentredTanh& stage, float* data, int n) noexcept
{
    int i = 0;
#if RUVO_CENTRED_TANH_SSE2
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 previous = _mm_set1_ps (stage.prevInput);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (data + i);
        // [previous input, x0, x1, x2]
        const __m128 before = _mm_move_ss (_mm_shuffle_ps (x, x, _MM_SHUFFLE (2, 1, 0, 3)), previous);
        previous = _mm_shuffle_ps (x, x, _MM_SHUFFLE (3, 3, 3, 3));
        const __m128 d = _mm_sub_ps (x, before);
        const __m128 tx = centredtanh::tanh (x);
        const __m128 steep = _mm_cmpgt_ps (_mm_and_ps (d, absMask), _mm_set1_ps (1.0e-4f));
        const __m128 z = _mm_mul_ps (tx, centredtanh::tanh (_mm_mul_ps (_mm_set1_ps (0.5f), d)));
        const __m128 inRange = _mm_cmplt_ps (_mm_and_ps (z, absMask), _mm_set1_ps (0.99f));
        // Lanes outside the atanh's range are redone below; they see z = 0 meanwhile.
        const __m128 quotient = _mm_div_ps (_mm_mul_ps (_mm_set1_ps (2.0f), centredtanh::atanh (_mm_and_ps (inRange, z))),
                                            centredtanh::select (steep, d, _mm_set1_ps (1.0f)));
        _mm_storeu_ps (data + i, centredtanh::select (steep, quotient, tx));
        const int deep = _mm_movemask_ps (_mm_andnot_ps (inRange, steep));
        if (deep != 0)
        {
            alignas (16) float xs[4], ds[4];
            _mm_store_ps (xs, x);
            _mm_store_ps (ds, d);
            for (int k = 0; k < 4; ++k)
                if ((deep >> k) & 1)
                {
                    // Deep in saturation the product nears 1 and loses its digits: the antiderivative difference instead.
                    const double h = 0.5 * (double) ds[k];
                    const auto F = adaa::TanhCurve::antiderivative (adaa::d2 ((double) xs[k] + h, (double) xs[k] - h));
                    data[i + k] = (float) ((adaa::lane0 (F) - adaa::lane1 (F)) / (double) ds[k]);
                }
        }
    }
    stage.prevInput = _mm_cvtss_f32 (previous);
#endif
    for (; i < n; ++i)
        data[i] = stage.process (data[i]);
}

} // namespace ruvo
